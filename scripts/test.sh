#!/usr/bin/env bash
# Sets up, builds and runs every test twice: an optimised build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer; then the tests of
# shared caches, stores and worker threads once more under ThreadSanitizer.
#
# Every stage runs the tests of each executable in a new random order, so
# that a test that passes only after another (a host loaded, a static or a
# file left behind) fails here. GoogleTest prints the order's seed at the top
# of an executable's output ("Randomizing tests' orders with a seed of N"),
# shown with a failure; to replay that order, run the executable with
#   GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=N build/<dir>/tests/.../<name>_tests
# (or set GTEST_RANDOM_SEED=N for this whole script). scripts/alone.sh runs
# each test on its own.
#
# It takes no arguments: -h or --help prints its usage, and anything else is
# refused (status 2) before the hour of set-up, builds and tests begins.
set -euo pipefail
# quoted VALUE: a value shown in a message, by the scripts' one rule.
case ${BASH_SOURCE[0]} in
  */*) . "${BASH_SOURCE[0]%/*}/quoted.sh" ;;
  *) . ./quoted.sh ;;
esac

usage() {
  echo "usage: scripts/test.sh"
  echo "  Builds and runs every test: optimised, then with AddressSanitizer and"
  echo "  UndefinedBehaviorSanitizer, then the threaded ones under ThreadSanitizer,"
  echo "  each executable's tests in a random order. It takes no arguments;"
  echo "  GTEST_RANDOM_SEED=N scripts/test.sh replays the order of seed N."
}
for arg in "$@"; do
  case $arg in
    -h | --help)
      usage
      exit 0
      ;;
  esac
done
if [ $# -gt 0 ]; then
  echo "test: scripts/test.sh takes no arguments, not $(quoted "$1")" >&2
  usage >&2
  exit 2
fi

cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
export GTEST_SHUFFLE=1

echo "== optimised build"
# The benchmarks are built here too (not run), so that they stand ready in
# build/release/bench/, where bench/README.md runs them, whichever of this
# script and scripts/run.sh made the tree last; on two cores they add about
# three minutes to this stage.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_WERROR=ON -DZELK_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
echo "== optimised tests"
ctest --test-dir build/release --output-on-failure -j "$jobs"
# What the fuzz targets' seed replays ran (fuzz/README.md), one line each.
replayed() { grep -h ': replayed [0-9]* inputs$' "$1/Testing/Temporary/LastTest.log" || true; }
replayed build/release

echo "== sanitizer build"
# Unoptimised: the sanitizers catch the same faults, and the build takes
# far less time than an optimised one.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DZELK_WERROR=ON -DZELK_SANITIZE=ON -DZELK_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
echo "== sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
replayed build/asan

echo "== thread sanitizer build (the tests of shared caches, stores and workers)"
tsan_tests=(
  common_tests
  tables_tests
  engine_tests
  extension_tests
  extension_net_blocks_peer_tests
  scatter_tests
  world_water_tests
  world_river_tests
  map_tests
  roads_tests
  pilot_tests
  http_peer_tests
  extension_world_tests
  scene_land_tests
  extension_land_tests
  territory_tests
  conn_tests
  conn_peer_tests
  scene_roads_tests
  scene_scatter_tests
  extension_scatter_tests
  extension_quit_tests
  extension_unload_peer_tests
  scene_shadow_tests
  scene_fartrees_tests
  extension_shadow_tests
  session_tests
  session_peer_tests
  session_flood_tests
  net_bridge_peer_tests
  net_bridge_tests
  extension_net_tests
  extension_net_peer_tests
  http_tests
  http_lookup_tests
  extension_jobs_tests
  extension_scatter_noveg_tests
  extension_scatter_cutveg_tests
  net_start_tests
  world_tests
  extension_reload_tests
  scene_scatter_heap_tests
  scene_roads_heap_tests
)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" -DZELK_WERROR=ON -DZELK_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
echo "== thread sanitizer tests"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R "$regex"
