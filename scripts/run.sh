#!/usr/bin/env bash
# Sets up, builds and runs the main job: print a summary of the game data;
# start the project's own test room server on a free local port, run a
# short headless game session against it (its phases, the world, the bodies,
# the counts and the round trips are printed), stop the server; load the
# built libzelk_native.so through its entry as the engine does and read the
# session's world through its classes (zelk-shell); then render the whole
# world of the session's seed to a picture (the test server's
# "showcase" world: seed 0x80012345, version 7, written to build/world.png,
# with a close-up of the scatter around (4000, 4000) in
# build/world-scatter.png). Arguments, when given, are passed to
# zelk-worldmap instead: [seed] [version] [output.png] [size] [threads].
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The benchmarks are built too (not run), into build/release/bench/.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target zelk-summary zelk-worldmap zelk-session zelk-shell benchmarks
build/release/tools/zelk-summary

# The session: 5 seconds, the autopilot walking the player.
seed=0x80012345
version=7
log=$(mktemp)
out=$(mktemp)
node tests/peer/server/server.js --port 0 --scenario showcase >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$log" "$out"' EXIT
for _ in $(seq 100); do
  grep -q '^listening ' "$log" && break
  sleep 0.1
done
port=$(awk '/^listening /{print $2; exit}' "$log")
if [ -n "$port" ]; then
  # The test server's user; the password goes through the environment,
  # never the command line.
  if ZELK_PASSWORD=secret build/release/tools/session/zelk-session "http://127.0.0.1:$port" ana --seconds 5 |
    tee "$out"; then
    world=$(awk '/^world /{print $2, $3; exit}' "$out")
    if [ -n "$world" ]; then read -r seed version <<<"$world"; fi
  else
    echo "run: the session did not stay joined; drawing seed $seed version $version"
  fi
else
  echo "run: the test room server did not start:"
  cat "$log"
fi
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true

# The world of the session through the engine classes, as a game script
# reaches it: the built libzelk_native.so loaded through its entry (dlopen,
# as the engine loads it), a ZelkWorld generated from the seed, a height and
# a biome read, and the name of the world's first settlement.
echo "run: the session's world through libzelk_native (ZelkWorld, ZelkApp)"
build/release/tools/shell/zelk-shell - <<SCRIPT
[{"new": "ZelkWorld", "as": "world"},
 {"call": "generate", "on": "world", "args": [$((seed)), $version]},
 {"call": "height_at", "on": "world", "args": [4000.0, 4000.0]},
 {"call": "biome_at", "on": "world", "args": [4000.0, 4000.0]},
 {"call": "settlement_name", "class": "ZelkApp", "args": [$((seed)), 0]}]
SCRIPT

if [ $# -eq 0 ]; then
  set -- "$seed" "$version" build/world.png --scatter=4000,4000,256
fi
build/release/tools/worldmap/zelk-worldmap "$@"
