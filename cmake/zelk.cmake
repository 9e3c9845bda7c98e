# Helpers shared by every folder.

# zelk_add_subdirs(): add each direct subfolder that has a CMakeLists.txt,
# so that modules can be added without editing their parent.
function(zelk_add_subdirs)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zelk_test_pch(): GoogleTest's and GMock's headers read once per build and
# kept compiled for every test executable: reading them again took about a
# third of a small test's compile, and the tests are most of a build. The
# compiler takes the kept form only under the tests' own options; the
# per-test definitions (ZELK_TEST_DIR and the like) are left out of it,
# which the compiler allows since those headers never name them. A mismatch
# is told (-Winvalid-pch, an error under ZELK_WERROR), never a silent
# rereading.
#
# Read through the kept form, the standard library's headers lose their
# exemption from GCC 12's checks of inlined copies, which misfire on
# std::string in optimised tests (array-bounds, stringop-overflow and the
# like); the tests leave those checks out, the library's own code keeps them.
set(ZELK_TEST_PCH_WARNINGS
    "$<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-restrict>")
function(zelk_test_pch)
  if(TARGET zelk_test_pch)
    return()
  endif()
  set(_source ${PROJECT_BINARY_DIR}/zelk_test_pch.cpp)
  if(NOT EXISTS ${_source})
    file(WRITE ${_source} "// The test executables' compiled headers are made with this unit.\n")
  endif()
  # An executable, as the tests are, so that it is compiled as they are
  # (position-independent as an executable, not as a library).
  add_executable(zelk_test_pch EXCLUDE_FROM_ALL ${_source})
  target_link_libraries(zelk_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(zelk_test_pch PRIVATE $<$<CONFIG:Release>:${ZELK_TEST_OPT}> ${ZELK_TEST_PCH_WARNINGS})
  target_precompile_headers(zelk_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# zelk_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [COST s])
# One GoogleTest executable, registered as one CTest test. COST, about the
# seconds the test takes under the sanitizers, makes a parallel run start it
# early rather than end on it alone.
function(zelk_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  zelk_test_pch()
  add_executable(${T_NAME} ${T_SOURCES})
  target_precompile_headers(${T_NAME} REUSE_FROM zelk_test_pch)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${T_NAME} PRIVATE
    ZELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZELK_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # The tests' own sources take most of an optimised build's time; at -O1
  # they compile in about half of it and run about as fast. The library
  # they test keeps its own flags.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:Release>:${ZELK_TEST_OPT}> ${ZELK_TEST_PCH_WARNINGS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# zelk_bench(NAME name SOURCES ... LIBS ...)
# One Google Benchmark executable; the target `benchmarks` builds them all.
function(zelk_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ZELK_BENCHMARKS ${B_NAME})
endfunction()
