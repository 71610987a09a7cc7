#!/usr/bin/env bash
# play_vs_dd.sh [QUORVEL] — streaming through the filter into the host's sink (8192-byte samples) next to
# `dd bs=8192` reading the same page-cached ~200 MB file, in one run, rounds alternating:
#   quorvel play F --quiet            (the sink discards the bytes)
#   quorvel play F -o /dev/null --quiet
#   dd if=F of=/dev/null bs=8192
# for a constant-bitrate file and one with a Xing header; medians of whole-process wall times, the ratios
# to dd, and the peak RSS of the play (GNU time). The inputs are lame's output repeated to ~200 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvel=${1:-$root/build/release/tools/quorvel/quorvel}
rounds=${ROUNDS:-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUORVEL_REGISTRY=$tmp/store  # no registration: the module beside the command is used

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=60" -ac 2 "$tmp/sine.wav"
lame --quiet --cbr -b 320 "$tmp/sine.wav" "$tmp/cbr.mp3"
lame --quiet -V 0 "$tmp/sine.wav" "$tmp/xing.mp3"
for kind in cbr xing; do
  python3 - "$tmp/$kind.mp3" "$tmp/$kind-200M.mp3" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as f:
    for _ in range(200 * 1024 * 1024 // len(d) + 1):
        f.write(d)
PY
done

python3 - "$quorvel" "$rounds" "$tmp" <<'PY'
import os, statistics, subprocess, sys, time
quorvel, rounds, tmp = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def wall(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
print('| file | size | dd bs=8192 | play (discard) | play -o /dev/null | discard / dd | -o / dd | play peak RSS |')
print('|---|---|---|---|---|---|---|---|')
for kind in ('cbr', 'xing'):
    f = os.path.join(tmp, kind + '-200M.mp3')
    size = os.path.getsize(f)
    open(f, 'rb').read()  # into the page cache
    runs = {'dd': [], 'null': [], 'out': []}
    for _ in range(rounds):
        runs['dd'].append(wall(['dd', 'if=' + f, 'of=/dev/null', 'bs=8192']))
        runs['null'].append(wall([quorvel, 'play', f, '--quiet']))
        runs['out'].append(wall([quorvel, 'play', f, '-o', '/dev/null', '--quiet']))
    med = {k: statistics.median(v) for k, v in runs.items()}
    r = subprocess.run(['/usr/bin/time', '-v', quorvel, 'play', f, '--quiet'], capture_output=True, text=True)
    rss = next(l.split()[-1] for l in r.stderr.splitlines() if 'Maximum resident' in l)
    mbps = lambda s: f'{size / s / 1e6:.0f} MB/s'
    print(f"| {kind} | {size // 1000000} MB | {mbps(med['dd'])} | {mbps(med['null'])} | {mbps(med['out'])} | "
          f"{med['dd'] / med['null']:.2f} | {med['dd'] / med['out']:.2f} | {rss} KiB |")
PY
