#!/usr/bin/env bash
# Sets up, builds and runs the main job: print a summary of the game data,
# then render the whole world of a seed to a picture (default: seed
# 0x80012345, version 4, written to build/world.png). Arguments are passed to
# zelk-worldmap: [seed] [version] [output.png] [size] [threads].
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zelk-summary zelk-worldmap
build/release/tools/zelk-summary
if [ $# -eq 0 ]; then
  set -- 0x80012345 4 build/world.png
fi
build/release/tools/worldmap/zelk-worldmap "$@"
