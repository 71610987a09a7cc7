#!/usr/bin/env bash
# `quorvel register --default-source` by both widths in one 64-bit Wine prefix, in the orders a user may
# run them, and by the one width of a 32-bit prefix: each width changes, keeps and puts back its own view
# of the registry, says "already" only for its own, and after both have undone it `reg export` of
# "HKCR\Media Type" in both views is exactly what it was before; regsvr32 /u puts it back as well.
#   scripts/wine-default-source.sh [WIDTH...]     widths of the 64-bit prefix: x64 x86 (the default, both)
# Needs build/mingw and build/mingw-x86 (the width's quorvel.exe with Quorvel.ax beside it).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh

widths=("$@")
if [ ${#widths[@]} -eq 0 ]; then
  widths=(x64)
  # Emulated 32-bit Wine (scripts/wine-env.sh) starts programs, but its threads may see each other's
  # TEB; the registry suite crashes there (scripts/wine-tests.sh leaves it out), so neither runs the x86
  # width emulated.
  case $(wine_mode x86) in
    native) widths+=(x86) ;;
    emulated)
      echo "wine-default-source: the x86 width NOT RUN: 32-bit programs run emulated here (qemu-user)," \
        "where a thread of a 32-bit Wine process may find another thread's TEB; x64 alone in the 64-bit" \
        "prefix" >&2 ;;
    *)
      echo "wine-default-source: the x86 width NOT RUN: this machine's kernel refuses 32-bit programs" \
        "(Exec format error from $QUORVEL_WINE32) and no qemu-user is registered for them; x64 alone in" \
        "the 64-bit prefix" >&2 ;;
  esac
fi
declare -A dir=([x64]=build/mingw/tools/quorvel [x86]=build/mingw-x86/tools/quorvel)
for w in "${widths[@]}"; do
  [ -n "${dir[$w]:-}" ] || { echo "wine-default-source: unknown width $w (x64 or x86)" >&2; exit 2; }
  [ -f "${dir[$w]}/quorvel.exe" ] && [ -f "${dir[$w]}/Quorvel.ax" ] ||
    { echo "wine-default-source: build the $w tree first (${dir[$w]})" >&2; exit 1; }
done

passed=0 failed=0
check() {  # check NAME CONDITION-STATUS [DETAIL]
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1${3:+: $3}"; fi
}

# One program under the prefix; its output (both streams) in $out, its status in $rc.
run() {
  local log=$QUORVEL_WINE_ROOT/run.log
  set +e
  "$WINELOADER" "$@" </dev/null >"$log" 2>&1
  rc=$?
  set -e
  out=$(tr -d '\r' <"$log")
}
q() {  # q WIDTH ARGS...
  local w=$1
  shift
  run "$(realpath "${dir[$w]}")/quorvel.exe" "$@"
}

# Both views of the media type keys (one view in a 32-bit prefix), as reg export writes them.
views() {
  local v file all=
  for v in "${views_of_prefix[@]}"; do
    file=$QUORVEL_WINE_ROOT/export-$v.reg
    rm -f "$file"
    run reg.exe export 'HKCR\Media Type' "$(winepath_of "$file")" /y "/reg:$v"
    [ "$rc" -eq 0 ] || { echo "<reg export /reg:$v failed: $out>"; return; }
    all+="[$v] $(md5sum <"$file")"
  done
  echo "$all"
}
winepath_of() { echo "Z:${1//\//\\}"; }

# One order of commands, from the system as it came; afterwards both views must be as before.
sequence() {  # sequence NAME "WIDTH ARGS|expected words" ...
  local name=$1 step w args words
  shift
  for step in "$@"; do
    w=${step%% *}
    args=${step#* }
    words=${args#*|}
    args=${args%%|*}
    if [ "$w" = regsvr32 ]; then
      # A 32-bit module in a 64-bit prefix takes the 32-bit regsvr32, as on Windows.
      local regsvr=regsvr32.exe
      [ "$args" = x86 ] && [ "${views_of_prefix[*]}" = "32 64" ] && regsvr='C:\windows\syswow64\regsvr32.exe'
      run "$regsvr" /s /u "$(winepath_of "$(realpath "${dir[$args]}/Quorvel.ax")")"
    else
      # shellcheck disable=SC2086
      q "$w" $args
    fi
    check "$name: $w $args exits 0" "$rc" "$out"
    if [ "$words" != "$args" ]; then
      grep -qF -- "$words" <<<"$out"
      check "$name: $w $args says \"$words\"" $? "$out"
    fi
  done
  local after
  after=$(views)
  [ "$after" = "$before" ]
  check "$name: both views of HKCR\\Media Type as before" $? "$after / $before"
}

trap wine_env_down EXIT

prefix_widths() {  # prefix_widths ARCH: the views a prefix of that arch has
  if [ "$1" = x64 ]; then views_of_prefix=(32 64); else views_of_prefix=(32); fi
}

# ---- the 64-bit prefix, both widths ----
wine_env_up x64
prefix_widths x64
for w in "${widths[@]}"; do
  q "$w" register --module "$(winepath_of "$(realpath "${dir[$w]}/Quorvel.ax")")"
  check "$w register" "$rc" "$out"
done
before=$(views)
made="what it replaced is kept"
back="put back as it was"
if [ ${#widths[@]} -eq 2 ]; then
  sequence "the reported order" \
    "x64 register --default-source|$made" "x86 unregister --default-source|nothing changed" \
    "x64 unregister --default-source|$back" "x64 register" "x86 register"
  sequence "x86 after x64 is its own change" \
    "x64 register --default-source|$made" "x86 register --default-source|$made" \
    "x86 register --default-source|already" "x64 unregister --default-source|$back" \
    "x86 unregister --default-source|$back"
  sequence "undone in the other order, one by a plain unregister" \
    "x86 register --default-source|$made" "x64 register --default-source|$made" \
    "x86 unregister|$back" "x64 unregister --default-source|$back" \
    "x64 unregister --default-source|nothing changed" "x86 register"
  sequence "regsvr32 /u of each width" \
    "x64 register --default-source|$made" "x86 register --default-source|$made" \
    "regsvr32 x64" "regsvr32 x86" "x64 register" "x86 register"
fi
for w in "${widths[@]}"; do
  sequence "$w alone" "$w register --default-source|$made" "$w register --default-source|already" \
    "$w unregister --default-source|$back" "$w unregister --default-source|nothing changed"
  sequence "$w regsvr32 /u" "$w register --default-source|$made" "regsvr32 $w" "$w register"
done
wine_env_down

# ---- the 32-bit prefix, its one width ----
if [[ " ${widths[*]} " == *" x86 "* ]]; then
  wine_env_up x86
  prefix_widths x86
  q x86 register --module "$(winepath_of "$(realpath "${dir[x86]}/Quorvel.ax")")"
  check "x86 register in the 32-bit prefix" "$rc" "$out"
  before=$(views)
  sequence "32-bit prefix" "x86 register --default-source|$made" "x86 register --default-source|already" \
    "x86 unregister|$back" "x86 register" "x86 register --default-source|$made" "regsvr32 x86" "x86 register"
  wine_env_down
fi

echo "default source by width: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
