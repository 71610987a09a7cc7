#!/usr/bin/env bash
# Runs one Windows program of the cross build under the prefix that scripts/wine-env.sh prepared; CMake's
# CMAKE_CROSSCOMPILING_EMULATOR, so that ctest runs the Windows suites through it.
#
# The program's output goes to files and is copied out afterwards: processes that Wine starts on the
# program's behalf (explorer.exe /desktop, the server) inherit its standard handles and outlive it, and
# would hold a pipe to ctest open long after the test ended.
set -u
if [ -z "${QUORVEL_WINE_ROOT:-}" ] || [ ! -d "${WINEPREFIX:-}" ]; then
  echo "wine-run: no Wine prefix prepared; run the Windows suites through scripts/wine-tests.sh" >&2
  exit 125
fi
# CMake hands imported executables to the emulator too; a host program must not silently go to Wine.
if [ -f "$1" ] && [ "$(head -c 2 "$1")" != "MZ" ]; then
  echo "wine-run: $1 is not a Windows program; give host tools to add_test by path, not as imported targets" >&2
  exit 125
fi
out=$(mktemp "$QUORVEL_WINE_ROOT/out.XXXXXX")
err=$(mktemp "$QUORVEL_WINE_ROOT/err.XXXXXX")
child=
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; rm -f "$out" "$err"; exit 143' TERM INT
# Now and then Wine's loader cannot map the shared user data page at its fixed address (something else
# is mapped there already) and exits with 1 before the program runs: "virtual_alloc_first_teb ... failed to map
# the shared user data". The virtual channel's errors name that; such a start is made again, a few
# times, since the program never ran and its status would be Wine's, not the program's.
for attempt in 1 2 3 4 5; do
  WINEDEBUG="${WINEDEBUG:+$WINEDEBUG,}err+virtual" "$WINELOADER" "$@" </dev/null >"$out" 2>"$err" &
  child=$!
  wait "$child"
  rc=$?
  child=
  [ "$rc" -ne 0 ] && [ ! -s "$out" ] && grep -q 'failed to map the shared user data' "$err" || break
  echo "wine-run: Wine could not start $1 (attempt $attempt): $(head -c 300 "$err")" >>"$QUORVEL_WINE_ROOT/start-retries.log"
done
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$rc"
