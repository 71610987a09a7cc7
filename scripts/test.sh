#!/usr/bin/env bash
# The project's test command: installs what is missing, then builds and runs every suite:
# native release, native ASan+UBSan, the TSan concurrency suites, the fuzz smoke, and the Windows
# (mingw-w64) builds, x64 and x86, with their suites under 64-bit and 32-bit Wine; then the release
# packages, built and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
stage() { echo; echo "=== $* ($(date +%T))"; }

build() {  # build PRESET
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

stage "native release"
build release
ctest --preset release -j "$jobs" --no-tests=error

stage "native ASan+UBSan"
build asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs" --no-tests=error

stage "native TSan (concurrency suites)"
build tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan -j "$jobs" -L concurrency --no-tests=ignore

stage "fuzz smoke"
scripts/fuzz.sh --smoke

stage "Windows x64 build (mingw-w64)"
build mingw
stage "Windows x64 suites under 64-bit Wine"
scripts/wine-tests.sh --arch x64

stage "Windows x86 build (mingw-w64)"
build mingw-x86
stage "Windows x86 suites under 32-bit Wine"
scripts/wine-tests.sh --arch x86
stage "the default source by width: both widths in 64-bit Wine, x86 in 32-bit Wine"
scripts/wine-default-source.sh

stage "release packages"
scripts/package.sh
stage "all suites passed"
