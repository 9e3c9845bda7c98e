#!/usr/bin/env bash
# Sets up, builds and runs the main job: print a summary of the game data,
# then render the whole world of a seed to a picture (default: seed
# 0x80012345, version 7, written to build/world.png, with a close-up of the
# scatter around (4000, 4000) in build/world-scatter.png). Arguments are passed to
# zelk-worldmap: [seed] [version] [output.png] [size] [threads].
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zelk-summary zelk-worldmap
build/release/tools/zelk-summary
if [ $# -eq 0 ]; then
  set -- 0x80012345 7 build/world.png --scatter=4000,4000,256
fi
build/release/tools/worldmap/zelk-worldmap "$@"
