#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan+UBSan) and runs each one over a seed corpus made
# by our own generator (fuzz/make_seeds.py) plus what earlier runs found worth keeping.
#   scripts/fuzz.sh --smoke        each target for a short bounded run (the test command uses this)
#   scripts/fuzz.sh [SECONDS]      each target for SECONDS (default 600)
# Exits non-zero on the first finding; the input that caused it is kept in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
smoke=0
case "${1:-}" in
  --smoke) smoke=1; seconds=${FUZZ_SMOKE_SECONDS:-20} ;;
  "") ;;
  *) seconds=$1 ;;
esac

cmake --preset fuzz >/dev/null
# Only the fuzz targets and what they link: the rest of the tree is not built with clang here.
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_frame_search fuzz_xing_header fuzz_vbri_header fuzz_media_tags fuzz_load_stream >/dev/null

work=build/fuzz
python3 fuzz/make_seeds.py "$work/seeds"
mkdir -p "$work/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

for target in fuzz_frame_search fuzz_xing_header fuzz_vbri_header fuzz_media_tags fuzz_load_stream; do
  corpus="$work/corpus/$target"
  mkdir -p "$corpus"
  max_len=8192
  # The search reads 8192-byte blocks: let inputs span a few of them.
  [ "$target" = fuzz_frame_search ] && max_len=40000
  [ "$target" = fuzz_load_stream ] && max_len=65536
  echo "== $target: ${seconds}s"
  log="$work/$target.log"
  if ! "$work/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings/$target-" "$corpus" "$work/seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target found a problem; inputs in $work/findings/" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" | sed "s/^/  /"
done
[ "$smoke" = 1 ] && echo "fuzz smoke passed"
exit 0
