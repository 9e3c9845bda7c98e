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
# build/world-scatter.png). Arguments, when given, choose the picture
# instead (`scripts/run.sh --help`); the session and zelk-shell still show
# the showcase world, the one world the test server serves.
#
# The arguments are checked before anything is set up or built: a mistake
# ends the script at once with status 2 and the usage on standard error,
# rather than after minutes of set-up, build and session. A relative output
# path is taken from where the script is run, not from the checkout. The
# output, and the pictures --scatter and --base put beside it, are checked
# by the rule of zelk-worldmap --check-output, in the shell since the tool
# is not built yet, and by the tool itself once built, before the session;
# a process's descriptor (/dev/stdout), which the tool would write into, is
# refused as well: the script's own carry its report. Another user's link
# in a folder with the sticky bit that others may write is not followed, as
# the tool does not follow it. "--" ends the options, as for the tool.
#
# It stops at the first step that fails, with a non-zero status (a session
# not joined to the local server at its end is such a failure: 1, with the
# server's log), and on ctrl-C or SIGTERM: the session leaves, the
# server is stopped, the temporary files go, nothing more is drawn, and the
# script ends by the signal (status 130 or 143).
set -euo pipefail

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
              and the picture's folder must exist and be writable. A link
              is written through (the file it leads to is replaced where it
              lies), but not another user's link in a folder with the
              sticky bit that others may write (such as /tmp) unless the
              folder is that user's too, as the system's guard for such
              folders has it: one on the way is refused; a character
              device or FIFO is written into; a folder, socket or block
              device is refused, and so is another user's file in a folder
              with the sticky bit that is not this user's, as replacing it
              would be (the superuser may replace it, and does). A process's
              descriptor (/dev/stdout, /dev/stderr, /dev/fd/N, anything
              that leads into /proc/*/fd) is refused: the script's own
              standard output and error carry its whole report (build
              lines, summary, session), no place for a picture; run
              zelk-worldmap itself for a picture on standard output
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

The arguments are checked before anything is set up or built. Exit status:
0 on success; 2 for a usage error; 1 or the failing step's own status when
a step fails (a session not joined at its end: 1); 130 or 143 when stopped
by SIGINT or SIGTERM.
TEXT
}

refuse() {
  echo "run: $1" >&2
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

# The process whose descriptor the name $1 is, when it lies in an fd folder
# of procfs (/proc/PID/fd, /proc/PID/task/TID/fd, where /dev/fd,
# /dev/stdout and /proc/self/fd lead): "own" for this script (told in the
# subshell, which is what /proc/self is there), else the process's number.
# Fails for any other name. Such a link's text ("pipe:[N]") is no path.
descriptor_of() {
  (
    cd -P -- "$(dirname -- "$1")" 2>/dev/null || exit 1
    [[ $PWD =~ /([0-9]+)(/task/[0-9]+)?/fd$ ]] || exit 1
    pid=${BASH_REMATCH[1]}
    [ "$(stat -f -c %T .)" = proc ] || exit 1
    if [ "$pid" = "$BASHPID" ] || [ "$pid" = "$$" ]; then echo own; else echo "$pid"; fi
  )
}

# Refuses the picture $1 (absolute; $2 names it) when a link on its way, of
# its folders or of itself, lies in a folder with the sticky bit that others
# may write (/tmp) and is neither this user's nor the folder owner's: the
# map tool does not follow such a link, as the system's own guard for those
# folders (fs.protected_symlinks) would not, whether that is on or not.
# Every part is walked as the system walks it, the links' texts followed;
# a part that is missing or no folder ends the walk, left to the checks
# that follow. Procfs is not walked (its links name open files, and its
# folders are no one's to share): /proc/self would be the reader's.
check_links() {
  local rest=$1 at=/ part p link hops=0 me owner mode folder_owner
  me=$(id -u)
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    if [[ $rest == */* ]]; then rest=${rest#*/}; else rest=""; fi
    case $part in
      '' | .) continue ;;
      ..)
        at=$(dirname -- "$at")
        continue
        ;;
    esac
    p=${at%/}/$part
    if [ -L "$p" ]; then
      [ "$(stat -f -c %T -- "$at")" != proc ] || return 0
      ((++hops <= 40)) || refuse "$2 '$3' is a loop of links"
      owner=$(stat -c %u -- "$p")
      read -r folder_owner mode < <(stat -c '%u %a' -- "$at")
      if (((8#$mode & 01002) == 01002)) && [ "$owner" != "$me" ] && [ "$owner" != "$folder_owner" ]; then
        refuse "$2 '$3' leads through the link '$p', another user's in a folder with the sticky bit that others may\
 write: it is followed only when it is this user's or the folder owner's"
      fi
      link=$(readlink -- "$p")
      [ -n "$link" ] || return 0
      if [[ $link == /* ]]; then at=/; fi
      rest=$link${rest:+/$rest}
    elif [ -d "$p" ]; then
      at=$p
    else
      return 0
    fi
  done
}

# Refuses a picture ($1, absolute; $2 names it: "OUTPUT", "the --base
# picture") by the rule of zelk-worldmap --check-output, which cannot run
# before the tool is built: its links are followed to what they lead to,
# none another user's in a folder with the sticky bit that others may write
# (check_links); a
# folder, socket or block device takes no picture; a character device, FIFO
# or existing file must be writable; another user's file in a folder with
# the sticky bit is kept from being replaced; and a new file must be
# possible in the folder a file lies in. The tool itself checks again once
# built. Unlike the tool, which writes into its own descriptors, the script
# refuses any process's descriptor: its own carry its report.
check_output() {
  local target=$1 link folder probe owner me hops=0
  check_links "$1" "$2" "$1"
  while :; do
    if owner=$(descriptor_of "$target"); then
      [ "$owner" != own ] || refuse "$2 '$1' is one of the script's own descriptors, which carry its report:\
 give a file, a device or a FIFO"
      refuse "$2 '$1' is a descriptor of another process ($owner): give a file, a device or a FIFO"
    fi
    [ -L "$target" ] || break
    ((++hops <= 40)) || refuse "$2 '$1' is a loop of links"
    link=$(readlink -- "$target")
    [[ $link == /* ]] || link=$(dirname -- "$target")/$link
    target=$link
  done
  if [ -d "$target" ]; then refuse "$2 '$1' is a folder"; fi
  if [ -S "$target" ]; then refuse "$2 '$1' is a socket, not a file"; fi
  if [ -b "$target" ]; then refuse "$2 '$1' is a block device, not a file"; fi
  if [ -e "$target" ] && [ ! -w "$target" ]; then refuse "$2 '$1' is not writable"; fi
  if [ -c "$target" ] || [ -p "$target" ]; then return 0; fi
  folder=$(dirname -- "$target")
  [ -d "$folder" ] || refuse "the folder of $2, '$folder', does not exist"
  # The sticky bit (as on /tmp) keeps another user's file from being renamed
  # over, whatever its permission bits say, unless the folder is this
  # user's; the superuser may, whoever's the folder is.
  if [ -f "$target" ] && [ -k "$folder" ]; then
    me=$(id -u)
    if [ "$me" != 0 ] && [ "$(stat -c %u -- "$target")" != "$me" ] && [ "$(stat -c %u -- "$folder")" != "$me" ]; then
      refuse "$2 '$1' is another user's file in '$folder', a folder with the sticky bit: it cannot be replaced"
    fi
  fi
  # A file made there and removed at once, as the tool tries it: permission
  # bits do not tell (root may write anywhere by them, yet not in /proc).
  probe=$(mktemp -p "$folder" .run-check.XXXXXXXXXX 2>/dev/null) ||
    refuse "the folder of $2, '$folder', is not writable"
  rm -f -- "$probe"
}

# Refuses the pictures that --scatter and --base (as given: $2 and $3, each
# empty when not) put beside OUTPUT ($1, absolute, checked already), as
# zelk-worldmap does: each named as the tool names it (m-base.png for m.png,
# out-base.png for out, .png-base.png for .png: the file's own name decides)
# and checked as OUTPUT is, none beside a character device or FIFO (it
# would be a new file among device nodes, in /dev say).
check_beside() {
  local map=$1 stem=$1 name=${1##*/} tag picture kind=""
  if [[ ${#name} -gt 4 && $name == *.png ]]; then stem=${map%.png}; fi
  if [ -c "$map" ]; then kind="a character device"; elif [ -p "$map" ]; then kind="a FIFO"; fi
  for tag in ${2:+scatter} ${3:+base}; do
    picture=$stem-$tag.png
    [ -z "$kind" ] || refuse "OUTPUT '$map' is $kind, not a file: --$tag would make '$picture' beside it;\
 give a file as OUTPUT (m.png puts the picture in m-$tag.png)"
    check_output "$picture" "the --$tag picture"
  done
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
given_out=""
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
        refuse "--scatter takes X,Z,SIDE (three numbers), not '$window'"
      IFS=, read -r x z side <<<"$window"
      awk -v s="$side" 'BEGIN { exit !(s + 0 >= 16 && s + 0 <= 2048) }' ||
        refuse "the scatter window's SIDE is 16 to 2048, not '$side'"
      awk -v x="$x" -v z="$z" 'BEGIN { exit !(x + 0 >= -1e6 && x + 0 <= 1e6 && z + 0 >= -1e6 && z + 0 <= 1e6) }' ||
        refuse "the scatter window is off the world: X and Z are -1000000 to 1000000"
      ;;
    --base=*)
      [ -z "$base" ] || refuse "--base is given once"
      base=$arg
      if ! [[ ${arg#--base=} =~ ^[0-9]+$ ]] || ! whole_in "${arg#--base=}" 64 4096; then
        refuse "--base takes a picture side from 64 to 4096, not '${arg#--base=}'"
      fi
      ;;
    --scatter | --base) refuse "$arg takes its value after an equals sign ($arg=...)" ;;
    -[0-9]*) positional+=("$arg") ;;  # a negative number: a wrong value, told as such
    -*) refuse "unknown option '$arg'" ;;
    *) positional+=("$arg") ;;
  esac
done
[ ${#positional[@]} -le 5 ] || refuse "too many arguments: at most SEED VERSION OUTPUT SIZE THREADS"
picture=()
if [ ${#positional[@]} -gt 0 ] || [ -n "$scatter$base" ]; then
  # An empty word is a wrong value, not the default.
  map_seed=${positional[0]-0x80012345}
  map_version=${positional[1]-7}
  whole_in "$map_seed" 0 4294967295 ||
    refuse "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '$map_seed'"
  whole_in "$map_version" 0 255 || refuse "VERSION is a number from 0 to 255, not '$map_version'"
  map_out=build/world.png
  if [ ${#positional[@]} -ge 3 ]; then
    map_out=${positional[2]}
    [ -n "$map_out" ] || refuse "OUTPUT is empty"
    case /$map_out in
      */ | */. | */..)
        # The first part that is there on the way up tells a folder from a
        # file named as one (exist.png/), as the system tells it.
        up=${map_out%/}
        up=${up%/.}
        up=${up%/..}
        while [ -n "$up" ] && [ "$up" != . ] && [ "$up" != / ] && [ ! -e "$up" ] && [ ! -L "$up" ]; do
          up=$(dirname -- "$up")
        done
        if [ -e "$up" ] && [ ! -d "$up" ]; then refuse "OUTPUT '$map_out' names a file as a folder: Not a directory"; fi
        refuse "OUTPUT '$map_out' names a folder, not a file"
        ;;
    esac
    # Where the user stands, not the checkout the script works in.
    [[ $map_out == /* ]] || map_out=$PWD/$map_out
    check_output "$map_out" OUTPUT
    check_beside "$map_out" "$scatter" "$base"
    given_out=$map_out
  fi
  picture=("$map_seed" "$map_version" "$map_out")
  if [ ${#positional[@]} -ge 4 ]; then
    whole_in "${positional[3]}" 16 8192 || refuse "SIZE is a number from 16 to 8192, not '${positional[3]}'"
    picture+=("${positional[3]}")
  fi
  if [ ${#positional[@]} -ge 5 ]; then
    whole_in "${positional[4]}" 1 1024 || refuse "THREADS is a number from 1 to 1024, not '${positional[4]}'"
    picture+=("${positional[4]}")
  fi
  picture+=(${scatter:+"$scatter"} ${base:+"$base"})
fi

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
# The tool's own check of the pictures, before the session: the same rule
# as above, and whatever changed during the set-up and build.
if [ -n "$given_out" ]; then
  build/release/tools/worldmap/zelk-worldmap --check-output "$given_out" ${scatter:+"$scatter"} ${base:+"$base"} ||
    exit 2
fi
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

if [ ${#picture[@]} -eq 0 ]; then
  picture=("$seed" "$version" build/world.png "--scatter=4000,4000,256")
fi
build/release/tools/worldmap/zelk-worldmap "${picture[@]}"
