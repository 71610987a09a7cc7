#!/usr/bin/env bash
# `quorvel register --default-source` by both widths in one 64-bit Wine prefix, in the orders a user may
# run them, and by the one width of a 32-bit prefix: each width changes, keeps and puts back its own view
# of the registry, says "already" only for its own, and after both have undone it `reg export` of
# "HKCR\Media Type" in both views is exactly what it was before; regsvr32 /u puts it back as well.
# Then 8 processes race register/unregister, with and without --default-source, in the 64-bit prefix:
# every command says what it did (or the one true refusal), and the registry is whole afterwards.
# QUORVEL_RACE_SEED repeats one race.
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
# A condition is tested as `COND && ok=0 || ok=1; check NAME $ok`: a bare failing test would end the
# script (set -e) without a word.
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
      grep -qF -- "$words" <<<"$out" && ok=0 || ok=1
      check "$name: $w $args says \"$words\"" $ok "$out"
    fi
  done
  local after
  after=$(views)
  [ "$after" = "$before" ] && ok=0 || ok=1
  check "$name: both views of HKCR\\Media Type as before" $ok "$after / $before"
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
# One view's media type keys and whether that width keeps a copy there.
view_hash() {  # view_hash VIEW
  local file=$QUORVEL_WINE_ROOT/export-one-$1.reg
  rm -f "$file"
  run reg.exe export 'HKCR\Media Type' "$(winepath_of "$file")" /y "/reg:$1"
  [ "$rc" -eq 0 ] && md5sum <"$file" || echo "<reg export /reg:$1 failed: $out>"
}
declare -A view_of=([x64]=64 [x86]=32)
has_key() {  # has_key WIDTH KEY: status 0 when the key is in that width's view
  run reg.exe query "HKCR\\$2" "/reg:${view_of[$1]}"
  return "$rc"
}
class='CLSID\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}'

# race NAME ROUNDS FORM...: 8 processes, the widths taking turns, each running ROUNDS commands of the
# forms (@ stands for the width's module) picked at random; every command's width, form, status and
# output (one line) in $race_log.
race() {
  local name=$1 rounds=$2 i
  shift 2
  local forms=("$@")
  race_log=$QUORVEL_WINE_ROOT/race-$name.log
  : >"$race_log"
  for i in 0 1 2 3 4 5 6 7; do
    (
      local w=${widths[i % ${#widths[@]}]} r form log=$QUORVEL_WINE_ROOT/race-$i.out module
      module=$(winepath_of "$(realpath "${dir[$w]}/Quorvel.ax")")
      RANDOM=$((race_seed + i))
      for ((r = 0; r < rounds; r++)); do
        form=${forms[RANDOM % ${#forms[@]}]}
        set +e
        # shellcheck disable=SC2086
        "$WINELOADER" "$(realpath "${dir[$w]}")/quorvel.exe" ${form//@/$module} </dev/null >"$log" 2>&1
        echo "$w|$form|$?|$(tr -d '\r' <"$log" | tr '\n' ' ')" >>"$race_log"
        set -e
      done
    ) &
  done
  wait
  [ -z "${QUORVEL_RACE_LOGS:-}" ] || cp "$race_log" "$QUORVEL_RACE_LOGS/"
}

# What a command of the race said is true of what it did: exit 0 with its success line, or, where a
# plain unregister races (REFUSALS 1), the one refusal it can cause.
race_messages() {  # race_messages NAME REFUSALS
  local w form status said ok
  while IFS='|' read -r w form status said; do
    case "$status:$form:$said" in
      "0:register --module @ --default-source:"*"$made"*) ok=0 ;;
      "0:register --module @ --default-source:"*"already the default source"*) ok=0 ;;
      "0:unregister --default-source:"*"$back"*|"0:unregister --default-source:"*"nothing changed"*) ok=0 ;;
      "0:register --module @:registered: "*|"0:unregister:"*"unregistered: "*) ok=0 ;;
      "1:register --module @ --default-source:"*"quorvel: register: cannot make the filter the default source: the filter is not registered"*)
        ok=$((1 - $2)) ;;
      *) ok=1 ;;
    esac
    check "$1: $w $form says what it did" $ok "exit $status: $said"
  done <"$race_log"
}

race_checks() {  # race_checks NAME: each width's copy, its class and its view agree
  local name=$1 w copy server hash
  for w in "${widths[@]}"; do
    has_key "$w" "$class\\DefaultSource" && copy=1 || copy=0
    has_key "$w" "$class\\InprocServer32" && server=1 || server=0
    hash=$(view_hash "${view_of[$w]}")
    if [ $copy -eq 1 ]; then
      [ "$hash" = "${ours[$w]}" ] && ok=0 || ok=1
      check "$name: $w keeps a copy and its view is ours" $ok "$hash / ${ours[$w]}"
      [ $server -eq 1 ] && ok=0 || ok=1
      check "$name: $w keeps a copy only while its class is registered" $ok
    else
      [ "$hash" = "${system[$w]}" ] && ok=0 || ok=1
      check "$name: $w keeps no copy and its view is the system's" $ok "$hash / ${system[$w]}"
    fi
  done
}

race_seed=${QUORVEL_RACE_SEED:-$((RANDOM * 32768 + RANDOM))}
echo "wine-default-source: race seed $race_seed (QUORVEL_RACE_SEED repeats it)"
declare -A ours system
for w in "${widths[@]}"; do
  module=$(winepath_of "$(realpath "${dir[$w]}/Quorvel.ax")")
  system[$w]=$(view_hash "${view_of[$w]}")
  q "$w" register --module "$module" --default-source
  ours[$w]=$(view_hash "${view_of[$w]}")
  q "$w" unregister --default-source
done
# The two --default-source forms: what was made less what was put back is what is still in place.
race_start=$(date +%s)
race "default-source" 5 "register --module @ --default-source" "unregister --default-source"
race_messages "default-source race" 0
for w in "${widths[@]}"; do
  made_n=$(grep -c "^$w|.*$made" "$race_log" || true)
  back_n=$(grep -c "^$w|.*$back" "$race_log" || true)
  has_key "$w" "$class\\DefaultSource" && copy=1 || copy=0
  [ $((made_n - back_n)) -eq $copy ] && ok=0 || ok=1
  check "default-source race: $w made $made_n, put back $back_n, and $copy copy is left" $ok
done
race_checks "default-source race"
# All four forms: the class and the copy come and go together.
race "all-forms" 5 "register --module @ --default-source" "unregister --default-source" "register --module @" \
  "unregister"
race_messages "all-forms race" 1
race_checks "all-forms race"
echo "wine-default-source: the two races took $(( $(date +%s) - race_start )) s"
for w in "${widths[@]}"; do
  q "$w" register --module "$(winepath_of "$(realpath "${dir[$w]}/Quorvel.ax")")"
  q "$w" unregister
  check "after the races: $w unregister" "$rc" "$out"
done
after=$(views)
[ "$after" = "$before" ] && ok=0 || ok=1
check "after the races: both views of HKCR\\Media Type as before" $ok "$after / $before"
for w in "${widths[@]}"; do
  q "$w" register --module "$(winepath_of "$(realpath "${dir[$w]}/Quorvel.ax")")"
done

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
