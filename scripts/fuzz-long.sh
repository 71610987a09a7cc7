#!/usr/bin/env bash
# Long libFuzzer runs: every named target (default: all of them) for a fixed number of executions, all
# targets at once, one process each, with the options of scripts/fuzz.sh. Prints per target the
# executions, the wall time and whether anything was found; exits non-zero on a finding.
#   scripts/fuzz-long.sh [RUNS] [TARGET...]      RUNS defaults to 10000000
# Corpora grow in build/fuzz/corpus/<target>, findings land in build/fuzz/findings/, logs in
# build/fuzz/long/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10000000}
shift || true
all=$(sed -n 's/^ *foreach(target \(.*\))$/\1/p' fuzz/CMakeLists.txt; sed -n 's/^add_executable(\(fuzz_[a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
targets=${*:-$all}

cmake --preset fuzz >/dev/null
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$(nproc)" --target $targets >/dev/null

work=build/fuzz
python3 fuzz/make_seeds.py "$work/seeds"
mkdir -p "$work/findings" "$work/long"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

declare -A pids
for target in $targets; do
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/seeds/$target"
  max_len=8192
  case "$target" in
    fuzz_frame_search) max_len=40000 ;;
    fuzz_load_stream) max_len=65536 ;;
  esac
  "$work/fuzz/$target" -runs="$runs" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$target-" "$corpus" "$work/seeds/$target" >"$work/long/$target.log" 2>&1 &
  pids[$target]=$!
done

status=0
for target in $targets; do
  if wait "${pids[$target]}"; then verdict="no finding"; else verdict="FINDING (see $work/long/$target.log)"; status=1; fi
  # libFuzzer's own account: "Done N runs in S second(s)".
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$work/long/$target.log" | tail -n 1)
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/long/$target.log" | tail -n 1)
  seconds=$(echo "$done_line" | sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p')
  echo "$target: ${executed:-?} executions in ${seconds:-?}s, $verdict"
done
exit $status
