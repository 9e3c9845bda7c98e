#!/usr/bin/env bash
# Times the test command as CI runs it: a fresh clone of HEAD in a temporary
# folder, scripts/test.sh pinned to the given cores (default two: 0,1), each
# line of its output with the seconds since the start, then the time of each
# of its stages (the lines that begin "== ": the build and the test run of
# the optimised, sanitizer and thread sanitizer builds; a test's output that
# holds " == " starts no stage).
# Usage: scripts/ci-time.sh [CORES]   (e.g. 0,1 or 2,3)
set -euo pipefail
cores=${1:-0,1}
repo=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
git clone -q "$repo" "$dir/clone"
cd "$dir/clone"
start=$(date +%s)
stamp() { echo $(( $(date +%s) - start )); }
log="$dir/log"
set +e
taskset -c "$cores" scripts/test.sh 2>&1 | while IFS= read -r line; do
  printf '%6d %s\n' "$(stamp)" "$line"
done | tee "$log"
status=${PIPESTATUS[0]}
set -e
echo
echo "stage times (s), on cores $cores:"
awk '
  $2 == "==" { if (name != "") printf "%6d  %s\n", $1 - s, name; name = substr($0, index($0, "==") + 3); s = $1 }
  { last = $1 }
  END    { if (name != "") printf "%6d  %s\n", last - s, name; printf "%6d  in all\n", last }
' "$log"
exit "$status"
