#!/usr/bin/env bash
# The Windows part of the test command: runs the suites of a mingw-w64 build (already built) inside a
# private, headless Wine prefix of the same architecture, then removes the prefix.
#   scripts/wine-tests.sh [--arch x64|x86] [ctest arguments, for example -R reader or -L windows]
# x64 (the default) runs build/mingw in 64-bit Wine; x86 runs build/mingw-x86 in 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh

arch=x64
if [ "${1:-}" = "--arch" ]; then
  arch=${2:?wine-tests: --arch needs x64 or x86}
  shift 2
fi
case $arch in
  x64) preset=mingw ;;
  x86) preset=mingw-x86 ;;
  *) echo "wine-tests: unknown architecture $arch (x64 or x86)" >&2; exit 2 ;;
esac
if ! wine_runs "$arch"; then
  echo "wine-tests: $arch suites NOT RUN: this machine's kernel refuses 32-bit programs (Exec format error" \
    "from $QUORVEL_WINE32), so no $arch Windows program can start here; the $arch build was made" >&2
  exit 0
fi
[ -f "build/$preset/CTestTestfile.cmake" ] || { echo "wine-tests: build the $preset preset first" >&2; exit 1; }

# Starts that Wine's loader failed and wine-run.sh made again are said, not hidden.
retries() {
  [ -s "${QUORVEL_WINE_ROOT:-/nonexistent}/start-retries.log" ] && cat "$QUORVEL_WINE_ROOT/start-retries.log" >&2
  wine_env_down
}
trap retries EXIT
start=$(date +%s)
wine_env_up "$arch"
echo "$arch wine prefix ready in $(( $(date +%s) - start )) s"

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
ctest --preset "$preset" -j "$jobs" --no-tests=error "$@"
echo "$arch Windows suites under Wine: $(( $(date +%s) - start )) s in all"
