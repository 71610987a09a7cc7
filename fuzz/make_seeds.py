#!/usr/bin/env python3
"""Writes the fuzz seed corpus with the project's own generator: OUTDIR/<target>/<seed>.

  make_seeds.py OUTDIR
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts'))
import mpeg_craft as mc  # noqa: E402


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2(major, flags, frames):
    body = b''
    for fid, data in frames:
        if major == 2:
            body += fid + struct.pack('>I', len(data))[1:] + data
        else:
            size = syncsafe(len(data)) if major == 4 else struct.pack('>I', len(data))
            body += fid + size + b'\x00\x00' + data
    return b'ID3' + bytes([major, 0, flags]) + syncsafe(len(body)) + body


def ape(items):
    body = b''.join(struct.pack('<II', len(v), f) + k + b'\x00' + v for k, v, f in items)
    return body + b'APETAGEX' + struct.pack('<IIII', 2000, len(body) + 32, len(items), 0) + bytes(8)


def media_tag_seeds():
    # Each tag kind and text encoding; the fuzzer finds the damaged ones.
    v1 = b'TAG' + b'Title'.ljust(30, b'\x00') + b'Artist'.ljust(30, b'\x00') + b'Album'.ljust(94, b'\x00')
    v1 = v1.ljust(127, b'\x00') + b'\x0c'
    return {
        'v22': id3v2(2, 0, [(b'TT2', b'\x00Title'), (b'COM', b'\x00eng\x00Note')]),
        'v23_utf16': id3v2(3, 0, [(b'TIT2', b'\x01\xff\xfeT\x00i\x00'), (b'COMM', b'\x01eng\xff\xfe\x00\x00\xff\xfeH\x00')]),
        'v23_unsync': id3v2(3, 0x80, [(b'TALB', b'\x00\xff\x00x')]),
        'v24_utf8': id3v2(4, 0, [(b'TIT2', b'\x03Caf\xc3\xa9'), (b'TPE1', b'\x02\x00A')]),
        'ape_v1': ape([(b'Title', b'T', 0), (b'Cover Art (Front)', bytes(64), 2)]) + v1,
    }


def main(argv):
    out = argv[1]
    cbr = 0xFFFB9064
    mono2 = mc.header_word(version=2, layer=1, bitrate_kbps=64, rate=22050, mode=3, low=0)
    layer1 = mc.header_word(version=3, layer=3, bitrate_kbps=32, rate=44100, mode=0, low=0)
    vbri = mc.vbri_frame(cbr, 40, [4170] * 4, 10)
    seeds = {
        'fuzz_frame_search': {
            'cbr': mc.cbr_frames(8),
            'tagged': mc.id3v2_tag(267) + mc.cbr_frames(6),
            'bad_tag': b'ID3\x03\x00\x00\x7f\x7f\x7f\x7f' + mc.cbr_frames(4),
            'xing': mc.xing_frame(cbr, 0xF) + mc.cbr_frames(4),
            'vbri': vbri + mc.cbr_frames(4),
            'mono2': mc.cbr_frames(6, version=2, layer=1, bitrate_kbps=64, rate=22050, mode=3),
            'layer1': mc.cbr_frames(10, version=3, layer=3, bitrate_kbps=32, rate=44100, mode=0),
            'lone': bytes(20) + mc.word_bytes(cbr) + bytes(500) + mc.cbr_frames(3),
            'straddle': bytes(8190 - 417) + mc.cbr_frames(5),
        },
        'fuzz_xing_header': {
            'all_fields': mc.xing_frame(cbr, 0xF),
            'no_bytes': mc.xing_frame(cbr, 0xD),
            'tag_only': mc.xing_frame(cbr, 0x0),
            'mono2': mc.xing_frame(mono2, 0x7),
            'layer1': mc.xing_frame(layer1, 0x7, toc=[min(255, i * 3) for i in range(100)]),
            'backwards_toc': mc.xing_frame(cbr, 0x7, toc=[255 - i for i in range(100)]),
            'zero_bytes': mc.xing_frame(cbr, 0x3, nbytes=0),
        },
        'fuzz_vbri_header': {
            'two_byte': vbri,
            'one_byte': mc.vbri_frame(cbr, 40, [200, 100, 50, 250], 10, entry_bytes=1),
            'four_byte': mc.vbri_frame(cbr, 1000, [100000, 110000, 90000, 100000], 250, entry_bytes=4),
            'scaled': mc.vbri_frame(cbr, 40, [4170] * 8, 5, scale=2),
            'mono2': mc.vbri_frame(mono2, 40, [2080] * 4, 10),
        },
    }
    seeds['fuzz_media_tags'] = media_tag_seeds()
    # The whole-filter target: a choice byte (bit 0 PCM, the rest a seek time), a PCM format when chosen,
    # then the file.
    pcm = struct.pack('<HHIIHHH', 1, 2, 44100, 176400, 2, 16, 0)
    seeds['fuzz_load_stream'] = {'mpeg_' + k: b'\x14' + v for k, v in seeds['fuzz_frame_search'].items()}
    seeds['fuzz_load_stream']['pcm'] = b'\x03' + pcm + bytes(range(256)) * 80
    for target, files in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
