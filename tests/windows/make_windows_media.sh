#!/usr/bin/env bash
# make_windows_media.sh OUTDIR — the files that the graph suites play through the real runtime, and for
# each coded one the PCM that ffmpeg decodes from it (OUTDIR/NAME.s16, 16-bit little-endian, the file's
# rate and channels). ffmpeg decodes with +skip_manual, so that it keeps the encoder's delay and padding
# as the DirectShow decoders do and the lengths compare.
set -euo pipefail
craft_dir=$(cd "$(dirname "$0")/../../scripts" && pwd)
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A 440 Hz sine: easy to recognise after any decoder.
sine() {  # RATE CHANNELS SECONDS OUT.wav
  ff -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=$3" -ac "$2" -c:a pcm_s16le "$4"
}
sine 44100 2 3 sine_44100_2.wav
sine 22050 1 3 sine_22050_1.wav
sine 48000 2 3 sine_48000_2.wav
sine 44100 2 1.2 sine_44100_2_short.wav

# MPEG-1 Layer III behind an ID3v2 tag and without an Info frame, at the rate whose 8192-byte samples the
# pin stamps 0.512 s each (a constant-bitrate stream whose seek positions follow from its size); and with
# lame's Info frame at a rate high enough that one 8192-byte sample decodes to less than half a second.
lame --quiet --cbr -b 128 -t --tt "Quorvel" --add-id3v2 sine_44100_2.wav l3_128k_44100_2.mp3
lame --quiet --cbr -b 256 sine_44100_2.wav l3_256k_44100_2.mp3
# Variable bitrate behind lame's Xing header.
lame --quiet -V 2 sine_44100_2.wav l3_vbr_44100_2.mp3
# A short one for playing on the graph's real-time clock.
lame --quiet --cbr -b 128 sine_44100_2_short.wav l3_128k_44100_2_short.mp3
# MPEG-2 Layer III, mono.
lame --quiet --cbr -b 64 sine_22050_1.wav l3_64k_22050_1.mp3
# MPEG-1 Layer II.
ff -i sine_48000_2.wav -c:a mp2 -b:a 192k -f mp2 l2_192k_48000_2.mp2
# MPEG-2 Layer II (the pin offers no type for it) and MPEG-2.5 Layer III, for the default source's corpus.
ff -i sine_22050_1.wav -c:a mp2 -b:a 64k -f mp2 l2_64k_22050_1.mp2
lame --quiet --cbr -b 32 --resample 11.025 sine_22050_1.wav l3_32k_11025_1.mp3
# The rest of the default source's corpus: every version and layer, tagged and untagged. The encoders
# here write no Layer I and no MPEG-2.5 Layer II, so those are silent frames of our own byte generator;
# a tag is put before a stream as a tagger would.
lame --quiet -V 5 --add-id3v2 --tt "Quorvel" sine_22050_1.wav l3_vbr_22050_1_tag.mp3
lame --quiet -V 6 --resample 8 --add-id3v2 --tt "Quorvel" sine_22050_1.wav l3_vbr_8000_1_tag.mp3
python3 - "$craft_dir" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import mpeg_craft as mc
tag = mc.id3v2_tag(1034)
def silent(version, layer, kbps, rate, seconds):
    per_frame = 384 if layer == 3 else 1152
    return mc.cbr_frames(int(seconds * rate / per_frame), version=version, layer=layer, bitrate_kbps=kbps, rate=rate)
for name, data in [
        ('l2_192k_48000_2_tag.mp2', tag + open('l2_192k_48000_2.mp2', 'rb').read()),
        ('l2_64k_22050_1_tag.mp2', tag + open('l2_64k_22050_1.mp2', 'rb').read()),
        ('l2_32k_11025_2_tag.mp2', tag + silent(0, 2, 32, 11025, 1.5)),
        ('l1_128k_44100_2.mp1', silent(3, 3, 128, 44100, 1.5)),
        ('l1_128k_44100_2_tag.mp1', tag + silent(3, 3, 128, 44100, 1.5)),
        ('l1_64k_22050_2_tag.mp1', tag + silent(2, 3, 64, 22050, 1.5)),
        ('l1_32k_11025_2.mp1', silent(0, 3, 32, 11025, 1.5))]:
    open(name, 'wb').write(data)
PY
# Raw PCM for a Load with a PCM type.
ff -i sine_44100_2.wav -f s16le -c:a pcm_s16le pcm_44100_2.raw

for f in *.mp3 *.mp2; do
  ff -flags2 +skip_manual -i "$f" -f s16le -c:a pcm_s16le "$f.s16"
done
rm -f sine_*.wav
