# libfmt built by the project from the installed headers, as a static
# library under the name the folders link (fmt::fmt). Debian ships libfmt
# as a shared object only, and a libzelk_native.so that needs libfmt.so.9
# loads only where that package happens to be installed; compiled once here
# it goes into the library (hidden with everything else but the entry), and
# the headers' implementation is not compiled again in every source, as the
# header-only form would.
find_path(ZELK_FMT_INCLUDE_DIR fmt/format-inl.h REQUIRED)
add_library(zelk_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt.cpp)
target_include_directories(zelk_fmt SYSTEM PUBLIC ${ZELK_FMT_INCLUDE_DIR})
add_library(fmt::fmt ALIAS zelk_fmt)
