#!/usr/bin/env bash
# The Windows part of the test command: runs the suites of the mingw-w64 build (cmake --preset mingw,
# already built) inside a private, headless Wine prefix, then removes the prefix. Extra arguments go to
# ctest (for example -R reader or -L windows).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh

[ -f build/mingw/CTestTestfile.cmake ] || { echo "wine-tests: build the mingw preset first" >&2; exit 1; }

trap wine_env_down EXIT
start=$(date +%s)
wine_env_up
echo "wine prefix ready in $(( $(date +%s) - start )) s"

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
ctest --preset mingw -j "$jobs" --no-tests=error "$@"
echo "Windows suites under Wine: $(( $(date +%s) - start )) s in all"
