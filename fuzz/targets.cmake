# The fuzz targets and what they link, for both builds of them: the clang
# libFuzzer project (fuzz/CMakeLists.txt) and the replay in the main tree
# (fuzz/replay/).
#
# ZELK_FUZZ_SOURCES: every fuzz/*/*_fuzz.cpp; a target is named after its
# file (scripts/fuzz.sh knows the same names).
# ZELK_FUZZ_LIBS: the main tree's libraries whose headers the targets
# include. Each brings the libraries it needs itself, through the link list
# its own folder gives it, so that code under test which comes to need
# another module links it here just as in the main build.
file(GLOB ZELK_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/*_fuzz.cpp)
list(SORT ZELK_FUZZ_SOURCES)
set(ZELK_FUZZ_LIBS zelk_net_conn zelk_net_http zelk_netclient zelk_tables zelk_json zelk_common)
