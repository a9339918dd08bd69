#!/usr/bin/env bash
# Makes sure the benchmark dependencies are present: Google Benchmark and SQLite
# (the side-by-side reference).  Installs them with apt-get when missing.
set -euo pipefail

have_header() {
  echo "#include <$1>" | ${CXX:-c++} -x c++ -fsyntax-only - >/dev/null 2>&1
}

missing=()
have_header benchmark/benchmark.h || missing+=(libbenchmark-dev)
have_header sqlite3.h || missing+=(libsqlite3-dev)

if [ ${#missing[@]} -eq 0 ]; then
  echo "bench: libbenchmark-dev and libsqlite3-dev found"
  exit 0
fi

echo "bench: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "bench: need root (or sudo) to install ${missing[*]}" >&2
    exit 1
  fi
fi
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
