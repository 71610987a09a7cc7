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
mode=$(wine_mode "$arch")
if [ "$mode" = cannot ]; then
  echo "wine-tests: $arch suites NOT RUN: this machine's kernel refuses 32-bit programs (Exec format error" \
    "from $QUORVEL_WINE32) and no qemu-user is registered for them (scripts/install-deps.sh does that" \
    "as root), so no $arch Windows program can start here; the $arch build was made" >&2
  exit 0
fi
# Under qemu-user (see scripts/wine-env.sh) a thread of a 32-bit Wine process may find another thread's
# TEB: the suites that start many threads at once, or stop and start them in a race, crash or hang now and
# then there, for that reason alone. They are left out when emulated, by name, and said to be.
emulated_left_out=(
  baseclasses_worker_test baseclasses_real_graph_test filter_stress_test filter_live_test host_unit_tests
  windows_graph_decoder windows_graph_live windows_default_source
)
# Emulated runs are asked for, not assumed: the thread races above can reach the suites that stay in as
# well, and a 32-bit prefix under qemu takes 10-15 minutes of two cores. The test command leaves them out
# unless QUORVEL_X86_EMULATED=1; a machine whose kernel runs 32-bit programs runs them always.
if [ "$mode" = emulated ] && [ "${QUORVEL_X86_EMULATED:-0}" != 1 ]; then
  echo "wine-tests: $arch suites NOT RUN: 32-bit programs run only emulated here (qemu-user); set" \
    "QUORVEL_X86_EMULATED=1 to run them so (without: ${emulated_left_out[*]}); the $arch build was made" >&2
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
echo "$arch wine prefix ready in $(( $(date +%s) - start )) s ($mode)"

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
exclude=()
if [ "$mode" = emulated ] && [ ${#emulated_left_out[@]} -gt 0 ]; then
  echo "$arch suites run emulated (qemu-user); left out, as they start threads in races that the" \
    "emulation cannot keep apart: ${emulated_left_out[*]}"
  exclude=(-E "^($(IFS='|'; echo "${emulated_left_out[*]}"))\$")
fi
ctest --preset "$preset" -j "$jobs" --no-tests=error "${exclude[@]}" "$@"
echo "$arch Windows suites under Wine ($mode): $(( $(date +%s) - start )) s in all"
