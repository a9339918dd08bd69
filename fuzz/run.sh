#!/usr/bin/env bash
# Runs every fuzzing harness of a CORVALE_FUZZ build for a bounded time.
#   fuzz/run.sh BUILD_DIR [SECONDS] [HARNESS...]
# Each harness starts from its seed corpus in the tree and keeps what it
# learns in BUILD_DIR/fuzz-corpus/<name>; a crash, a hang (10 s) or a
# sanitizer report is saved in BUILD_DIR/fuzz-findings/<name>/.  Copy a
# finding into fuzz/corpus/<name>/ once it is fixed: the test run replays it.
set -uo pipefail
build=${1:?build directory}
seconds=${2:-60}
shift 2 2>/dev/null || shift $#
here=$(cd "$(dirname "$0")" && pwd)
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in "$here"/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    harnesses+=("$n")
  done
fi
failed=()
for h in "${harnesses[@]}"; do
  corpus="$build/fuzz-corpus/$h"
  findings="$build/fuzz-findings/$h"
  mkdir -p "$corpus" "$findings"
  echo "== $h: ${seconds}s"
  if ! "$build/bin/${h}_fuzz" "$corpus" "$here/corpus/$h" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=40000 -print_final_stats=1 \
      -artifact_prefix="$findings/" 2>"$build/fuzz-$h.log"; then
    failed+=("$h")
    echo "   FOUND something: see $build/fuzz-$h.log and $findings/"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/fuzz-$h.log" | sed 's/^/   /'
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
