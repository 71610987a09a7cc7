#!/usr/bin/env bash
# compare_info_json.sh NATIVE_QUORVEL WINDOWS_QUORVEL_EXE DIR... — for every file under the folders,
# `quorvel.exe info --json` run under Wine prints the same as the native `quorvel info --json`, and
# both end with the same status. Runs inside the prefix of scripts/wine-tests.sh.
set -uo pipefail
native=$1
windows=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
run_windows="$here/../../scripts/wine-run.sh"
if [ ! -x "$native" ]; then
  echo "no native quorvel at $native (the native release build comes first in the test command)" >&2
  exit 1
fi

mapfile -d '' files < <(find "$@" -type f -print0 | LC_ALL=C sort -z)
if [ ${#files[@]} -eq 0 ]; then
  echo "no generated files under $*" >&2
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0
for f in "${files[@]}"; do
  want=$("$native" info --json "$f" 2>/dev/null)
  want_rc=$?
  "$run_windows" "$windows" info --json "$f" >"$out" 2>/dev/null
  got_rc=$?
  got=$(tr -d '\r' <"$out")
  if [ "$want" != "$got" ] || [ "$want_rc" != "$got_rc" ]; then
    echo "DIFFERS: $f"
    echo "  native  (exit $want_rc): $want"
    echo "  windows (exit $got_rc): $got"
    failed=1
  fi
done
echo "${#files[@]} files compared"
exit $failed
