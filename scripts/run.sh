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
#
# It stops at the first step that fails, with a non-zero status (a session
# not joined to the local server at its end is such a failure: 1, with the
# server's log), and on ctrl-C or SIGTERM: the session leaves, the
# server is stopped, the temporary files go, nothing more is drawn, and the
# script ends by the signal (status 130 or 143).
set -euo pipefail
cd "$(dirname "$0")/.."

server=""
log=""
out=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
clean_up() {
  stop_server
  rm -f ${log:+"$log"} ${out:+"$out"}
}
# ctrl-C reaches every process in the foreground (the build, or the session
# and its tee; the server runs in the background and is stopped here). This
# shell runs its trap once that step has ended, cleans up without letting a
# second signal cut that short, then ends by the same signal so that a
# caller stops as well.
stopped() {
  trap '' INT TERM
  trap - EXIT
  clean_up
  echo "run: stopped by SIG$1" >&2
  trap - INT TERM
  kill -s "$1" $$
  exit "$2"
}
trap clean_up EXIT
trap 'stopped INT 130' INT
trap 'stopped TERM 143' TERM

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
for _ in $(seq 100); do
  grep -q '^listening ' "$log" && break
  sleep 0.1
done
port=$(awk '/^listening /{print $2; exit}' "$log")
if [ -z "$port" ]; then
  echo "run: the test room server did not start:"
  cat "$log"
  exit 1
fi
# The test server's user; the password goes through the environment, never
# the command line. The copy of the output outlives a ctrl-C, so that what
# the session prints as it leaves is still shown.
set +e
ZELK_PASSWORD=secret build/release/tools/session/zelk-session "http://127.0.0.1:$port" ana --seconds 5 |
  (trap '' INT TERM && exec tee "$out")
status=${PIPESTATUS[0]}
set -e
case $status in
  0) ;;
  130 | 143)
    # The session alone was stopped.
    echo "run: the session was stopped"
    exit "$status"
    ;;
  *)
    echo "run: the session was not joined at its end (status $status); the test room server's log:"
    cat "$log"
    exit 1
    ;;
esac
world=$(awk '/^world /{print $2, $3; exit}' "$out")
if [ -n "$world" ]; then read -r seed version <<<"$world"; fi
stop_server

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
