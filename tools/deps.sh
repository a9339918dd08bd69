#!/usr/bin/env bash
# Makes sure what the build and the tests need is installed: a C++ compiler,
# CMake and GoogleTest; with --bench also Google Benchmark, SQLite (the
# benchmarks' reference) and strace (system calls per message), with --fuzz
# clang and its libFuzzer, with --smb the Samba server and Python's impacket
# (the SMB share test), with --man groff and man-db (rendering the manual
# pages), with --package what builds and checks the Debian package (dpkg-dev,
# lintian, man-db), with --format clang-format 14 (the style check).  Installs
# the missing Debian packages with apt-get.
set -euo pipefail

have_header() {
  echo "#include <$1>" | ${CXX:-c++} -x c++ -fsyntax-only - >/dev/null 2>&1
}

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev libgmock-dev)
if [ "${1:-}" = "--bench" ]; then
  have_header benchmark/benchmark.h || missing+=(libbenchmark-dev)
  have_header sqlite3.h || missing+=(libsqlite3-dev)
  command -v strace >/dev/null 2>&1 || missing+=(strace)
fi
if [ "${1:-}" = "--fuzz" ]; then
  # The suite needs C++20's source_location with libstdc++: clang 16 (the
  # default clang of Debian 12 is 14, which lacks it).
  fuzz_probe='#include <source_location>
extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) {
  return static_cast<int>(std::source_location::current().line()) * 0;
}'
  echo "$fuzz_probe" | ${FUZZ_CXX:-clang++-16} -std=c++20 -x c++ -fsanitize=fuzzer - \
      -o /dev/null >/dev/null 2>&1 || missing+=(clang-16 libclang-rt-16-dev)
fi
if [ "${1:-}" = "--smb" ]; then
  [ -x /usr/sbin/smbd ] || missing+=(samba)
  # impacket is Debian's, for Debian's own Python (not another one first on PATH).
  /usr/bin/python3 -c 'import impacket.smb3' >/dev/null 2>&1 || missing+=(python3-impacket)
fi
if [ "${1:-}" = "--man" ]; then
  command -v groff >/dev/null 2>&1 || missing+=(groff-base)
  command -v man >/dev/null 2>&1 || missing+=(man-db)
fi
if [ "${1:-}" = "--format" ]; then
  command -v clang-format-14 >/dev/null 2>&1 || missing+=(clang-format-14)
fi
if [ "${1:-}" = "--package" ]; then
  command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
  command -v lintian >/dev/null 2>&1 || missing+=(lintian)
  command -v man >/dev/null 2>&1 || missing+=(man-db)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "deps: need root (or sudo) to install ${missing[*]}" >&2
    exit 1
  fi
fi
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
