#!/usr/bin/env bash
# Runs each test of every GoogleTest executable that CTest knows on its own:
# one process per test (--gtest_filter=Suite.Name), with the working
# directory and environment CTest would give the executable, several at a
# time, each under a time limit. A test that passes only after another has
# run (a host loaded, a file written, a static set by an earlier test) fails
# here. Prints the number of tests run, passed, skipped and failed, and the
# failing names; their outputs are kept in BUILD_DIR/alone/.
#
# Usage: scripts/alone.sh [BUILD_DIR] [CTEST_REGEX]
#   BUILD_DIR    a configured and built build folder, a relative one taken from
#                the current folder (default: the checkout's build/release)
#   CTEST_REGEX  only the CTest tests (executables) whose names match
#   -h, --help   show this usage; any other option is a usage error (status 2)
# Environment:
#   ALONE_JOBS     tests at a time (default: the number of processors)
#   ALONE_TIMEOUT  seconds per test (default: the executable's CTest timeout)
# Exits non-zero when a test failed. Not part of the test command: it starts
# one process per test, which takes far longer than a run per executable.
set -euo pipefail
# quoted VALUE: a value shown in a message, by the scripts' one rule.
case ${BASH_SOURCE[0]} in
  */*) . "${BASH_SOURCE[0]%/*}/quoted.sh" ;;
  *) . ./quoted.sh ;;
esac

# The usage: the Usage and Environment lines of the comment above.
usage() {
  sed -n '/^# Usage:/,/^# Exits/{/^# Exits/d;s/^# Usage:/usage:/;s/^# \{0,1\}//;p;}' "${BASH_SOURCE[0]}"
}

refuse() {
  echo "alone: $1" >&2
  usage >&2
  exit 2
}

# -h or --help before a "--" shows the usage; any other word there that
# begins with a dash is a mistake, as are more than two arguments. After
# "--" every word is an argument.
args=()
ended=
build=
for arg in "$@"; do
  if [ -z "$ended" ]; then
    case $arg in
      --) ended=1; continue ;;
      -h | --help) usage; exit 0 ;;
    esac
  fi
  args+=("$arg")
done
if [ -z "$ended" ]; then
  for arg in ${args[@]+"${args[@]}"}; do
    case $arg in
      -?*) refuse "unknown option $(quoted "$arg")" ;;
    esac
  done
fi
[ ${#args[@]} -le 2 ] || refuse "at most two arguments, BUILD_DIR and CTEST_REGEX, not ${#args[@]}"
# A BUILD_DIR given is taken from the folder the script runs in; the
# default (also for an empty one) is the checkout's.
if [ -n "${args[0]:-}" ]; then
  [ -d "${args[0]}" ] || refuse "no build folder $(quoted "${args[0]}")"
  build=$(cd -- "${args[0]}" && pwd)
fi
only=${args[1]:-}
cd "$(dirname "$0")/.."
build=${build:-$PWD/build/release}
jobs=${ALONE_JOBS:-$(nproc)}
out="$build/alone"
rm -rf "$out"
mkdir -p "$out/exe" "$out/result" "$out/log"

# The executables: for each CTest test whose command is a GoogleTest one,
# a folder with its command and environment (NUL-separated), working
# directory and time limit.
ctest --test-dir "$build" --show-only=json-v1 ${only:+-R "$only"} >"$out/ctest.json"
node - "$out/ctest.json" "$out/exe" <<'JS'
const fs = require('fs');
const [json, dir] = process.argv.slice(2);
let n = 0, other = [];
for (const t of JSON.parse(fs.readFileSync(json, 'utf8')).tests) {
  if (!t.command || !t.command.some(a => a.startsWith('--gtest'))) { other.push(t.name); continue; }
  const p = Object.fromEntries((t.properties || []).map(x => [x.name, x.value]));
  if (p.DISABLED) continue;
  if (p.ENVIRONMENT_MODIFICATION) console.error(`alone: ${t.name}: ENVIRONMENT_MODIFICATION is not applied`);
  const d = `${dir}/${n++}`;
  fs.mkdirSync(d);
  fs.writeFileSync(`${d}/name`, t.name);
  fs.writeFileSync(`${d}/cmd`, t.command.map(a => a + '\0').join(''));
  fs.writeFileSync(`${d}/env`, (p.ENVIRONMENT || []).map(a => a + '\0').join(''));
  fs.writeFileSync(`${d}/dir`, p.WORKING_DIRECTORY || process.cwd());
  fs.writeFileSync(`${d}/timeout`, String(Math.ceil(p.TIMEOUT || 1500)));
}
if (other.length) console.log(`alone: not GoogleTest, left out: ${other.join(' ')}`);
JS

# The command of an executable's folder: cmd, env and dir read into
# arrays and a variable of the caller.
read_exe() {
  mapfile -d '' cmd <"$1/cmd"
  mapfile -d '' env <"$1/env"
  dir=$(cat "$1/dir")
}

# The full names of an executable's tests. The list holds a suite per line
# ("Suite." or "Prefix/Suite/0.  # TypeParam = ...") and its tests indented
# below ("  Name" or "  Name/1  # GetParam() = ..."). Disabled tests are left
# out, as a run leaves them out.
list_tests() {
  local -a cmd env
  local dir line suite=
  read_exe "$1"
  (cd "$dir" && env ${env[@]+"${env[@]}"} "${cmd[@]}" --gtest_list_tests) | while IFS= read -r line; do
    line=${line%%  #*}
    if [[ $line == " "* ]]; then
      line=${line#"${line%%[! ]*}"}
      if [[ -n $suite && -n $line && $line != DISABLED_* ]]; then echo "$suite$line"; fi
    elif [[ $line == *. ]]; then
      suite=$line
      if [[ $suite == DISABLED_* || $suite == */DISABLED_* ]]; then suite=; fi
    fi
  done
}

# One test alone ("ID EXE_FOLDER Suite.Name"): its result goes to
# result/ID ("pass", "skip" or "fail WHY"), its output to log/ID.
run_one() {
  local id exe test
  read -r id exe test <<<"$1"
  local -a cmd env
  local dir status=0 result
  read_exe "$exe"
  local limit=${ALONE_TIMEOUT:-$(cat "$exe/timeout")}
  local log="$out/log/$id"
  {
    echo "$(cat "$exe/name") --gtest_filter=$test (in $dir)"
    (cd "$dir" && exec env ${env[@]+"${env[@]}"} timeout -k 10 "$limit" "${cmd[@]}" "--gtest_filter=$test") </dev/null 2>&1
  } >"$log" 2>&1 || status=$?
  if [ "$status" -eq 124 ]; then
    result="fail timed out after ${limit} s"
  elif [ "$status" -gt 128 ]; then
    result="fail killed by signal $((status - 128))"
  elif [ "$status" -ne 0 ]; then
    result="fail exit status $status"
  elif grep -q '^\[  SKIPPED \] 1 test' "$log"; then
    result=skip
  elif grep -q '^\[  PASSED  \] 1 test\.' "$log"; then
    result=pass
  else
    result="fail did not run (the filter matched no test)"
  fi
  echo "$result" >"$out/result/$id"
  [ "$result" != pass ] || rm -f "$log"
}

start=$(date +%s)
tasks="$out/tasks"
: >"$tasks"
executables=0 count=0
unlisted=()
for exe in "$out"/exe/*; do
  [ -d "$exe" ] || continue
  executables=$((executables + 1))
  if ! list_tests "$exe" >"$exe/tests"; then
    unlisted+=("$(cat "$exe/name")")
    continue
  fi
  while IFS= read -r test; do
    echo "$count $exe $test" >>"$tasks"
    count=$((count + 1))
  done <"$exe/tests"
done
echo "alone: $count tests of $executables executables, $jobs at a time"

export out
export -f read_exe run_one
# -r: with no tests (a CTEST_REGEX that matches none) nothing is run, not
# run_one once with nothing.
xargs -r -d '\n' -n 1 -P "$jobs" bash -c 'run_one "$1"' _ <"$tasks"

passed=0 skipped=0 failed=${#unlisted[@]}
failures=()
for name in ${unlisted[@]+"${unlisted[@]}"}; do failures+=("$name: its tests could not be listed"); done
while read -r id exe test; do
  result=$(cat "$out/result/$id" 2>/dev/null || echo "fail no result")
  case $result in
    pass) passed=$((passed + 1)) ;;
    skip) skipped=$((skipped + 1)) ;;
    *)
      failed=$((failed + 1))
      failures+=("$(cat "$exe/name") $test: ${result#fail } (output: $out/log/$id)")
      ;;
  esac
done <"$tasks"
echo "alone: $count run alone in $(($(date +%s) - start)) s: $passed passed, $skipped skipped, $failed failed"
for f in ${failures[@]+"${failures[@]}"}; do echo "  failed: $f"; done
[ "$failed" -eq 0 ]
