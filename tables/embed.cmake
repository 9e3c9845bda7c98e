# Writes a C++ source holding the game data documents as string literals and
# the registry `tables::FILES` over them, in the order given by NAMES.
# Usage: cmake -DOUT=file.cpp -DDATA_DIR=dir -DNAMES=a;b;... -P embed.cmake
# A document that is missing is embedded as an empty text (its decode fails).
set(body "")
set(entries "")
foreach(name IN LISTS NAMES)
  set(path "${DATA_DIR}/${name}.json")
  set(hex "")
  if(EXISTS "${path}")
    file(READ "${path}" hex HEX)
  endif()
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  set(lines "")
  set(pos 0)
  while(pos LESS hex_len)
    string(SUBSTRING "${hex}" ${pos} 128 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND lines "    \"${chunk}\"\n")
    math(EXPR pos "${pos} + 128")
  endwhile()
  if(lines STREQUAL "")
    set(lines "    \"\"\n")
  endif()
  string(APPEND body "constexpr char k_${name}[] =\n${lines};\n")
  string(APPEND entries "    FileEntry{\"${name}\", std::string_view(k_${name}, ${size})},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from tables/data/*.json by tables/embed.cmake; do not edit.
#include \"tables/tables.hpp\"

namespace tables {
namespace {
${body}}  // namespace

constinit const std::array<FileEntry, kFileCount> FILES{{
${entries}}};

}  // namespace tables
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
