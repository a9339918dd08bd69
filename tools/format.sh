#!/usr/bin/env bash
# Formats every C++ file of the tree with .clang-format; with --check only
# lists the files that differ from it and fails if there are any.
# Versions of clang-format differ in small ways: the tree is kept with 14,
# Debian 12's (tools/deps.sh --format installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-}
if [ -z "$formatter" ]; then
  if command -v clang-format-14 >/dev/null 2>&1; then
    formatter=clang-format-14
  else
    formatter=clang-format
  fi
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    echo "format: these files differ from .clang-format (run tools/format.sh):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files match .clang-format"
else
  "$formatter" -i "${files[@]}"
fi
