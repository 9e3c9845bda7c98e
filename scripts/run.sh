#!/usr/bin/env bash
# Sets up, builds and runs the main job: load the game data and print a
# summary of it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zelk-summary
build/release/tools/zelk-summary "$@"
