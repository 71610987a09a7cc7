#!/usr/bin/env python3
"""Makes the bundled sample: a short MPEG-1 Layer III stream (128 kbit/s, 44100 Hz, joint stereo, about
three seconds of silence) behind a 267-byte ID3v2 tag, with the project's own generator; no encoder is
needed.

  make-sample.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mpeg_craft as mc  # noqa: E402

SECONDS = 3


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    frames = SECONDS * 44100 // 1152 + 1
    data = mc.id3v2_tag(267, title='Quorvel sample') + mc.cbr_frames(frames)
    assert mc.find_first_frame(data) == (267, 0xFFFB9064)
    out = argv[1]
    if os.path.dirname(out):
        os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
