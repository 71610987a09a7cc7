#!/usr/bin/env bash
# exact_targets.sh [QUORVEL] — the exact-timing targets on files made here (none is kept):
#   long_vbr.mp3     20 minutes of lame -V 4 with its Xing table (a tone under bursts of noise, so that
#                    the bitrate really varies)
#   vbr_notable.mp3  30.5 s of the same, lame -t: no header frame, so no table
#   cbr_ape.mp3      30.5 s of lame CBR 128 kbit/s followed by an APEv2 tag holding 261 KB of cover art
# For each: the worst seek error of `quorvel seekmap` with the specified arithmetic and with --exact
# (the target: at most one frame, 1152 / 44100 s = 26.12 ms), and the duration of `info --json --exact`
# beside ffprobe's: the format duration it reports, and its frames counted (-count_packets) x 1152 /
# 44100 (the target: within one frame of the count). Without a table ffprobe's format duration is an
# estimate from the bitrate, and the APEv2 tag's bytes count as audio in it; ffprobe also finds frames in
# the tag's picture bytes, so the count for cbr_ape.mp3 is that of the same file before the tag was added.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvel=${1:-$root/build/release/tools/quorvel/quorvel}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUORVEL_REGISTRY=$tmp/store  # no registration: the module beside the command is used

tone() {  # seconds, output
  ffmpeg -nostdin -v error -f lavfi \
    -i "aevalsrc=0.4*sin(2*PI*440*t)+if(lt(mod(t\,47)\,19)\,0.5*(random(0)-0.5)\,0):s=44100:d=$1" \
    -ac 2 "$2"
}
tone 1200 "$tmp/long.wav"
tone 30.5 "$tmp/short.wav"
lame --quiet -V 4 "$tmp/long.wav" "$tmp/long_vbr.mp3"
lame --quiet -V 4 -t "$tmp/short.wav" "$tmp/vbr_notable.mp3"
lame --quiet -b 128 "$tmp/short.wav" "$tmp/cbr_ape.mp3"
cp "$tmp/cbr_ape.mp3" "$tmp/cbr_plain.mp3"
python3 - "$tmp/cbr_ape.mp3" <<'PY'
import os, struct, sys
# An APEv2 tag with a header and a footer around one binary item, "Cover Art (Front)": a file name and
# 261 KB of picture bytes.
art = b'cover.jpg\0' + os.urandom(261 * 1024)
item = struct.pack('<II', len(art), 1 << 1) + b'Cover Art (Front)\0' + art
size = len(item) + 32
def block(flags):
    return b'APETAGEX' + struct.pack('<IIII', 2000, size, 1, flags) + b'\0' * 8
with open(sys.argv[1], 'ab') as f:
    f.write(block(0xA0000000) + item + block(0x80000000))
PY

python3 - "$quorvel" "$tmp" <<'PY'
import json, subprocess, sys
quorvel, tmp = sys.argv[1], sys.argv[2]
frame_ms = 1152 / 44100 * 1000
def run(*args):
    return json.loads(subprocess.run([quorvel, *args], check=True, capture_output=True, text=True).stdout)
def ffprobe(path):
    r = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', path],
                       check=True, capture_output=True, text=True)
    return float(r.stdout)
def ffprobe_frames(path):
    r = subprocess.run(['ffprobe', '-v', 'error', '-count_packets', '-select_streams', 'a', '-show_entries',
                        'stream=nb_read_packets', '-of', 'csv=p=0', path], check=True, capture_output=True, text=True)
    return int(r.stdout.strip().rstrip(',')) * 1152 / 44100
print(f'one frame: {frame_ms:.2f} ms')
print(f'{"file":<16} {"mode":<5} {"worst (ms)":>10} {"exact (ms)":>10} {"duration (s)":>13} {"exact (s)":>12} '
      f'{"ffprobe (s)":>12} {"its frames (s)":>14} {"off by (ms)":>11}')
ok = True
for name in ('long_vbr.mp3', 'vbr_notable.mp3', 'cbr_ape.mp3'):
    path = f'{tmp}/{name}'
    plain, exact = run('seekmap', path, '--json'), run('seekmap', path, '--json', '--exact')
    info, info_exact = run('info', path, '--json'), run('info', path, '--json', '--exact')
    counted = f'{tmp}/cbr_plain.mp3' if name == 'cbr_ape.mp3' else path
    d, dx, fp, ff = info['duration'] / 1e7, info_exact['duration'] / 1e7, ffprobe(path), ffprobe_frames(counted)
    off = abs(dx - ff) * 1000
    print(f'{name:<16} {plain["mode"]:<5} {plain["worst_error_ms"]:>10.1f} {exact["worst_error_ms"]:>10.1f} '
          f'{d:>13.3f} {dx:>12.4f} {fp:>12.4f} {ff:>14.4f} {off:>11.2f}')
    ok = ok and exact['worst_error_ms'] <= frame_ms and off <= frame_ms
print('targets met' if ok else 'TARGETS MISSED')
sys.exit(0 if ok else 1)
PY
