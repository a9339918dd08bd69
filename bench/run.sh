#!/usr/bin/env bash
# Runs the benchmarks of a build made with -DCORVALE_BENCH=ON.
# Usage: bench/run.sh BUILD_DIR [benchmark options...]
# The tables are built in a scratch directory that is removed afterwards.
set -euo pipefail

build=${1:-build-bench}
shift || true
bin="$(cd "$build" && pwd)/bin/isam_bench"
if [ ! -x "$bin" ]; then
  echo "bench: $bin not found; build with -DCORVALE_BENCH=ON first" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvale-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin" "$@"
shared="$(dirname "$bin")/isam_shared_bench"
if [ -x "$shared" ]; then
  "$shared" "$@"
fi
mail="$(dirname "$bin")/mail_bench"
if [ -x "$mail" ]; then
  "$mail" "$(dirname "$bin")"
fi
