#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang and runs each for a
# number of seconds (default 60). Usage:
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Environment: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_JOBS (compile jobs,
# default 3). Each target keeps its corpus in $FUZZ_BUILD_DIR/corpus/NAME and
# writes crash inputs to $FUZZ_BUILD_DIR/crashes/.
# The arguments are checked before anything is built: SECONDS is a whole
# number from 1 to 999999999 (libFuzzer runs without end for 0 or a word),
# and every TARGET is one of fuzz/*/*_fuzz.cpp. Exit status 0 when every
# target ran clean, 1 when one failed or could not be built, 2 for a usage
# error.
set -euo pipefail
# quoted VALUE: a value shown in a message, by the scripts' one rule.
case ${BASH_SOURCE[0]} in
  */*) . "${BASH_SOURCE[0]%/*}/quoted.sh" ;;
  *) . ./quoted.sh ;;
esac
cd "$(dirname "$0")/.."

known=()
for src in fuzz/*/*_fuzz.cpp; do known+=("$(basename "$src" .cpp)"); done

usage() {
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]"
  echo "  SECONDS  how long each target runs, 1 to 999999999 (default 60)"
  echo "  TARGET   ${known[*]} (default: all)"
}

refuse() {
  echo "fuzz: $1" >&2
  usage >&2
  exit 2
}

case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
esac

# An empty SECONDS is a mistake too, not the default.
seconds=60
if [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
if ! [[ $seconds =~ ^[0-9]{1,9}$ ]] || ((10#$seconds == 0)); then
  refuse "SECONDS is a whole number from 1 to 999999999, not $(quoted "$seconds")"
fi
seconds=$((10#$seconds))
for t in "$@"; do
  case " ${known[*]} " in
    *" $t "*) ;;
    *) refuse "no fuzz target named $(quoted "$t")" ;;
  esac
done

build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=${FUZZ_JOBS:-3}

command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (scripts/setup.sh installs it)"; exit 1; }
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${known[@]}"); fi

mkdir -p "$build/crashes"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  max_len=$(awk -v t="$t" '$1 == t { print $2 }' fuzz/max_len.txt)
  [ -n "$max_len" ] || max_len=$(awk '$1 == "default" { print $2 }' fuzz/max_len.txt)
  echo "== $t for ${seconds}s"
  if ! "$build/$t" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$t-" -print_final_stats=1 2>"$build/$t.log"; then
    echo "fuzz: $t found a failure; see $build/$t.log and $build/crashes/"
    status=1
  fi
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "$build/$t.log" || true
done
exit $status
