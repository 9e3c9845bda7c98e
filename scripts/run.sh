#!/usr/bin/env bash
# Sets up, builds and runs the main job: print a summary of the game data;
# start the project's own test room server on a free local port, run a
# short headless game session against it (its phases, the world, the bodies,
# the counts and the round trips are printed), stop the server; load the
# built libzelk_native.so through its entry as the engine does and read the
# session's world through its classes (zelk-shell); then render the whole
# world of the session's seed to a picture (the test server's
# "showcase" world: seed 0x80012345, version 7, written to build/world.png
# in the checkout, with a close-up of the scatter around (4000, 4000) in
# build/world-scatter.png). Arguments, when given, choose the picture
# instead (`scripts/run.sh --help`); the session and zelk-shell still show
# the showcase world, the one world the test server serves.
#
# The values are checked before anything is set up or built: a mistake
# ends the script at once with status 2 and the usage on standard error,
# rather than after minutes of set-up, build and session. What OUTPUT
# leads to is the map tool's to say, by its one rule: once the tool is
# built, before the session, zelk-worldmap --check-output checks it with
# the same --scatter and --base, and --no-descriptor, as a process's
# descriptor (/dev/stdout) would take the picture into the script's own
# report. The script never leaves the folder it is run in, so that the
# check and the run of the tool take OUTPUT as the user's own shell would
# (/proc/self/cwd/m.png is m.png there); the checkout is named by the
# absolute path found once from $0. "--" ends the options, as for the tool.
#
# It stops at the first step that fails, with a non-zero status (a session
# not joined to the local server at its end is such a failure: 1, with the
# server's log), and on ctrl-C or SIGTERM: the session leaves, the
# server is stopped, the temporary files go, nothing more is drawn, and the
# script ends by the signal (status 130 or 143).
set -euo pipefail
# quoted VALUE: a value shown in a message, by the scripts' one rule.
case ${BASH_SOURCE[0]} in
  */*) . "${BASH_SOURCE[0]%/*}/quoted.sh" ;;
  *) . ./quoted.sh ;;
esac

usage() {
  echo "usage: scripts/run.sh [SEED [VERSION [OUTPUT [SIZE [THREADS]]]]] [--scatter=X,Z,SIDE] [--base=PX]"
  echo "       scripts/run.sh --help"
}

show_help() {
  usage
  cat <<'TEXT'

Sets up, builds and runs the main job: a summary of the game data, a
five-second game session against the project's own test room server, the
session's world read through libzelk_native (zelk-shell), then a picture of
a whole world (zelk-worldmap).

Without arguments the picture is the session's world (seed 0x80012345,
version 7) in build/world.png, with a close-up of its vegetation and rocks
in build/world-scatter.png. Arguments choose the picture instead:

  SEED        decimal or 0x-hex, 0 to 4294967295 (default 0x80012345)
  VERSION     the generation version, 0 to 255 (default 7)
  OUTPUT      the picture (default build/world.png in the checkout); a
              relative path is taken from the folder the script is run in,
              and every name means what it means to the shell there. It is
              checked by the map tool's own rule (zelk-worldmap --help):
              a link is written through, a character device or FIFO is
              written into, and what the tool refuses is refused. A
              process's descriptor (/dev/stdout, /dev/stderr, /dev/fd/N,
              anything that leads into /proc/*/fd) is refused as well: the
              script's own standard output and error carry its whole
              report (build lines, summary, session), no place for a
              picture; run zelk-worldmap itself for a picture on standard
              output
  SIZE        pixels a side, 16 to 8192 (default 1024)
  THREADS     1 to 1024 (default: one per processor)
  --scatter=X,Z,SIDE
              also the scattered objects of the square at corner (X, Z),
              X and Z within -1000000 to 1000000, SIDE 16 to 2048, beside
              the picture (m-scatter.png for m.png)
  --base=PX   also the territory map's base image, 64 to 4096 pixels a side,
              beside the picture (m-base.png for m.png)
  --          ends the options: every word after it is an argument, such
              as an OUTPUT named -map.png

A picture beside OUTPUT is checked as OUTPUT is; it is made beside a file
only, so with an OUTPUT that is a character device or a FIFO, --scatter and
--base are refused. Its name is OUTPUT's with the tag before a final
".png" (m-base.png for m.png), or after the whole name when the file's name
has nothing before ".png" or no ".png" (.png-base.png, out-base.png).

A seed changes the picture only: the session and the zelk-shell lines
always show the test server's showcase world (seed 0x80012345, version 7).

The values (the numbers, the options, an empty OUTPUT or one that ends in
"/", "." or "..") are checked before anything is set up or built; what
OUTPUT and the pictures beside it lead to, by the map tool itself once it
is built, before the session (what it refuses is told in its words).
Exit status: 0 on success; 2 for a usage error or a picture refused; 1 or
the failing step's own status when a step fails (a session not joined at
its end: 1); 130 or 143 when stopped by SIGINT or SIGTERM.
TEXT
}

refuse() {
  printf 'run: %s\n' "$1" >&2
  usage >&2
  exit 2
}

# Whether $1 is a whole number from $2 to $3, written in decimal or 0x-hex
# as zelk-worldmap reads it (leading zeros allowed).
whole_in() {
  local digits base
  if [[ $1 =~ ^0[xX]([0-9a-fA-F]+)$ ]]; then
    digits=${BASH_REMATCH[1]} base=16
  elif [[ $1 =~ ^[0-9]+$ ]]; then
    digits=$1 base=10
  else
    return 1
  fi
  while [[ ${#digits} -gt 1 && $digits == 0* ]]; do digits=${digits#0}; done
  # Longer than any value in range: too large for the shell's arithmetic too.
  [ "${#digits}" -le 10 ] || return 1
  (($2 <= $base#$digits && $base#$digits <= $3))
}

# A decimal number as zelk-worldmap reads one for --scatter.
decimal='-?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?'

# "--" ends the options, as for zelk-worldmap: every word after it is an
# argument (an OUTPUT such as -map.png), --help too.
for arg in "$@"; do
  case $arg in
    --) break ;;
    -h | --help)
      show_help
      exit 0
      ;;
  esac
done

positional=()
scatter=""
base=""
ended=""
for arg in "$@"; do
  if [ -n "$ended" ]; then
    positional+=("$arg")
    continue
  fi
  case $arg in
    --) ended=yes ;;
    --scatter=*)
      [ -z "$scatter" ] || refuse "--scatter is given once"
      scatter=$arg
      window=${arg#--scatter=}
      [[ $window =~ ^($decimal),($decimal),($decimal)$ ]] ||
        refuse "--scatter takes X,Z,SIDE (three numbers), not $(quoted "$window")"
      IFS=, read -r x z side <<<"$window"
      awk -v s="$side" 'BEGIN { exit !(s + 0 >= 16 && s + 0 <= 2048) }' ||
        refuse "the scatter window's SIDE is 16 to 2048, not $(quoted "$side")"
      awk -v x="$x" -v z="$z" 'BEGIN { exit !(x + 0 >= -1e6 && x + 0 <= 1e6 && z + 0 >= -1e6 && z + 0 <= 1e6) }' ||
        refuse "the scatter window is off the world: X and Z are -1000000 to 1000000"
      ;;
    --base=*)
      [ -z "$base" ] || refuse "--base is given once"
      base=$arg
      if ! [[ ${arg#--base=} =~ ^[0-9]+$ ]] || ! whole_in "${arg#--base=}" 64 4096; then
        refuse "--base takes a picture side from 64 to 4096, not $(quoted "${arg#--base=}")"
      fi
      ;;
    --scatter | --base) refuse "$arg takes its value after an equals sign ($arg=...)" ;;
    -[0-9]*) positional+=("$arg") ;;  # a negative number: a wrong value, told as such
    -*) refuse "unknown option $(quoted "$arg")" ;;
    *) positional+=("$arg") ;;
  esac
done
[ ${#positional[@]} -le 5 ] || refuse "too many arguments: at most SEED VERSION OUTPUT SIZE THREADS"
# An empty word is a wrong value, not the default. Without a SEED the
# picture is of the session's world, known once the session has run.
map_seed=${positional[0]-}
map_version=${positional[1]-7}
if [ ${#positional[@]} -gt 0 ]; then
  whole_in "$map_seed" 0 4294967295 ||
    refuse "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not $(quoted "$map_seed")"
  whole_in "$map_version" 0 255 || refuse "VERSION is a number from 0 to 255, not $(quoted "$map_version")"
elif [ -n "$scatter$base" ]; then
  map_seed=0x80012345
fi
if [ ${#positional[@]} -ge 3 ]; then
  map_out=${positional[2]}
  [ -n "$map_out" ] || refuse "OUTPUT is empty"
  # By its spelling alone, as the map tool refuses it too: no file has a
  # name that ends so.
  case /$map_out in
    */ | */. | */..) refuse "OUTPUT $(quoted "$map_out") is a folder's name (it ends in '/', '.' or '..'), not a file's" ;;
  esac
fi
sizes=()
if [ ${#positional[@]} -ge 4 ]; then
  whole_in "${positional[3]}" 16 8192 || refuse "SIZE is a number from 16 to 8192, not $(quoted "${positional[3]}")"
  sizes+=("${positional[3]}")
fi
if [ ${#positional[@]} -ge 5 ]; then
  whole_in "${positional[4]}" 1 1024 || refuse "THREADS is a number from 1 to 1024, not $(quoted "${positional[4]}")"
  sizes+=("${positional[4]}")
fi
options=(--no-descriptor ${scatter:+"$scatter"} ${base:+"$base"})

# The checkout, by an absolute path found once, in a subshell: this shell
# stays in the folder the user runs it in, where OUTPUT means what it means
# to the user. (The "/" kept after the path keeps a final newline of a
# folder's name from the command substitution.)
case $0 in
  */*) scripts=${0%/*} ;;
  *) scripts=. ;;
esac
checkout=$(CDPATH='' cd -P -- "$scripts/.." && printf '%s/' "$PWD") || {
  echo "run: cannot find the checkout from $(quoted "$0")" >&2
  exit 1
}
checkout=${checkout%/}
release=$checkout/build/release
worldmap=$release/tools/worldmap/zelk-worldmap
if [ ${#positional[@]} -lt 3 ]; then
  map_out=$checkout/build/world.png
  [ -n "$map_seed" ] || options+=("--scatter=4000,4000,256")
fi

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

"$checkout/scripts/setup.sh"
# Configured as scripts/test.sh configures it, so that one rebuilds nothing
# the other built. The benchmarks are built too (not run), into
# build/release/bench/.
cmake -S "$checkout" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_WERROR=ON -DZELK_BENCH=ON >/dev/null
cmake --build "$release" -j "$(nproc)" --target zelk-summary zelk-worldmap zelk-session zelk-shell benchmarks
# The map tool's own verdict on the pictures, before the session, from the
# folder the run will be made in: what it refuses (status 2) is told in
# its words, the script's usage after them.
set +e
said=$("$worldmap" --check-output "${options[@]}" -- "$map_out" 2>&1 >/dev/null)
status=$?
set -e
if [ "$status" -ne 0 ]; then
  printf '%s\n' "${said%%$'\n'usage: zelk-worldmap*}" >&2
  [ "$status" -ne 2 ] || usage >&2
  exit "$status"
fi
"$release/tools/zelk-summary"

# The session: 5 seconds, the autopilot walking the player.
seed=0x80012345
version=7
log=$(mktemp)
out=$(mktemp)
node "$checkout/tests/peer/server/server.js" --port 0 --scenario showcase >"$log" 2>&1 &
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
ZELK_PASSWORD=secret "$release/tools/session/zelk-session" "http://127.0.0.1:$port" ana --seconds 5 |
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
"$release/tools/shell/zelk-shell" - <<SCRIPT
[{"new": "ZelkWorld", "as": "world"},
 {"call": "generate", "on": "world", "args": [$((seed)), $version]},
 {"call": "height_at", "on": "world", "args": [4000.0, 4000.0]},
 {"call": "biome_at", "on": "world", "args": [4000.0, 4000.0]},
 {"call": "settlement_name", "class": "ZelkApp", "args": [$((seed)), 0]}]
SCRIPT

if [ -z "$map_seed" ]; then
  map_seed=$seed map_version=$version
fi
"$worldmap" "${options[@]}" -- "$map_seed" "$map_version" "$map_out" ${sizes[@]+"${sizes[@]}"}
