#!/usr/bin/env python3
"""`info --frames` and `seekmap` against what ffprobe and the file's own bytes say.

  cli_frames_test.py QUORVEL MEDIA_DIR

- On the encoder-made files of the media fixture: the frame count is ffprobe's packet count, the exact
  duration its packets' total (and its stream duration where an encoder header gives it), the average
  bitrate the packets' bytes over that time, the Xing table the bytes at the tag, and the keys of plain
  `info --json` unchanged.
- A file with junk between frames and APEv2, ID3v1 and trailing bytes at the end, made here.
- The text's notes where the filter's view differs (whole seconds; a VBR file without a table, made here).
- seekmap on a CBR, a Xing and a VBRI file: each second's frame byte and error computed here from
  ffprobe's packet positions, the CBR seek byte from the reader's rule; the SVG parses and names its axes.
Prints one line per failed check and last "N passed, M failed".
"""
import bisect
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from fractions import Fraction

from checks import check, report


def run(args):
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def info_frames(q, path):
    r = run([q, 'info', '--json', '--frames', path])
    return json.loads(r.stdout) if r.returncode == 0 else None


def packets(path):
    """ffprobe's audio packets: (byte position, size, duration in time-base units), and the time base."""
    r = run(['ffprobe', '-v', 'error', '-select_streams', 'a:0', '-show_entries',
             'packet=pos,size,duration:stream=time_base,duration_ts', '-of', 'json', path])
    d = json.loads(r.stdout)
    num, den = d['streams'][0]['time_base'].split('/')
    rows = [(int(p['pos']), int(p['size']), int(p['duration'])) for p in d['packets']]
    return rows, Fraction(int(num), int(den)), d['streams'][0].get('duration_ts')


def check_encoder_files(q, media, rows):
    encoder_rows = [r for r in rows if r['kind'] == 'mpeg' and r.get('ffprobe_agrees') is True]
    check('the fixture has encoder-made files', len(encoder_rows) >= 8, len(encoder_rows))
    for row in rows:
        if row['kind'] != 'mpeg' or row.get('ffprobe_agrees') is not True:
            continue
        path = os.path.join(media, row['file'])
        name = row['file']
        got = info_frames(q, path)
        if not check(f'{name}: info --frames answers', got and got.get('frames'), path):
            continue
        f = got['frames']
        plain = json.loads(run([q, 'info', '--json', path]).stdout)
        check(f'{name}: every key of info --json is kept as it was', {k: got[k] for k in plain} == plain)
        pk, tb, duration_ts = packets(path)
        check(f'{name}: frame count is ffprobe\'s packet count', f['count'] == len(pk), f'{f["count"]} vs {len(pk)}')
        exact = float(sum(p[2] for p in pk) * tb)
        check(f'{name}: duration is the packets\' total', abs(f['duration_seconds'] - exact) < 1e-9,
              f'{f["duration_seconds"]} vs {exact}')
        if f['header_frame'] in ('Xing', 'Info') and duration_ts is not None:
            check(f'{name}: duration is ffprobe\'s stream duration', abs(f['duration_seconds'] - float(duration_ts * tb)) < 1e-9)
        average = sum(p[1] for p in pk) * 8 / exact
        check(f'{name}: average bitrate is the packets\' bytes over the duration', abs(f['bitrate_average'] - average) < 1e-6,
              f'{f["bitrate_average"]} vs {average}')
        if row['mode'] == 'xing':
            check(f'{name}: a VBR stream\'s frame bitrates vary', f['bitrate_min'] < f['bitrate_max'])
        else:
            check(f'{name}: a CBR stream\'s frames all carry its bitrate',
                  f['bitrate_min'] == f['bitrate_max'] == row['bitrate'])
        check(f'{name}: the ID3v2 tag\'s size', f['id3v2_bytes'] == row['tag_size'], f['id3v2_bytes'])
        check(f'{name}: nothing before, between or after the frames',
              (f['leading_bytes'], f['skipped_bytes'], f['trailing_bytes'], f['id3v1_bytes'], f['apev2_bytes']) == (0,) * 5)
        data = open(path, 'rb').read()
        mode_bits = data[pk[0][0] + 3] >> 6  # of the first audio frame's header
        check(f'{name}: channel mode', f['channel_mode'] == ['stereo', 'joint_stereo', 'dual_channel', 'mono'][mode_bits]
              and (mode_bits == 3) == (row['channels'] == 1), f['channel_mode'])
        check(f'{name}: the CRC flag', f['crc'] == ((data[pk[0][0] + 1] & 1) == 0))
        at = data.find(b'Xing', row['first_frame_offset'], row['first_frame_offset'] + 64)
        if row['mode'] == 'xing':
            flags = struct.unpack('>I', data[at + 4:at + 8])[0]
            toc_at = at + 8 + (4 if flags & 1 else 0) + (4 if flags & 2 else 0)
            check(f'{name}: the seek table is the TOC at the tag', f['seek_table'] == list(data[toc_at:toc_at + 100])
                  and f['seek_table_kind'] == 'xing', str(f['seek_table'])[:120])
        else:
            check(f'{name}: no seek table in CBR mode', f['seek_table'] is None and f['seek_table_kind'] is None)
        if f['header_frame'] in ('Xing', 'Info'):
            # lame writes its name, the delay and the padding; without them the tone's length is the gapless one.
            check(f'{name}: lame\'s encoder extension', (f['encoder'] or '').startswith('LAME'), f['encoder'])
            check(f'{name}: gapless duration is the encoded tone\'s', f['gapless_duration_seconds'] is not None and abs(
                f['gapless_duration_seconds'] - row['tone_seconds']) < 1.0 / row['sample_rate'], f['gapless_duration_seconds'])
        else:
            check(f'{name}: no encoder header, no gapless duration',
                  f['encoder'] is None and f['gapless_duration_seconds'] is None and f['encoder_delay'] is None)


def ape_tag(items):
    body = b''.join(struct.pack('<II', len(v), 0) + k + b'\0' + v for k, v in items)
    size = len(body) + 32
    header = b'APETAGEX' + struct.pack('<IIII', 2000, size, len(items), 0xA0000000) + bytes(8)
    footer = b'APETAGEX' + struct.pack('<IIII', 2000, size, len(items), 0x80000000) + bytes(8)
    return header + body + footer


def check_tags_and_junk(q, media, tmp):
    src = os.path.join(media, 'mpeg1_l3_cbr128_notag.mp3')
    data = open(src, 'rb').read()
    pk, _, _ = packets(src)
    cut = pk[50][0]
    junk = bytes(range(1, 101))  # no 0xFF: no sync can stand in it
    ape = ape_tag([(b'Title', b'Quorvel tone')])
    id3v1 = b'TAG' + b'Quorvel'.ljust(125, b'\0')
    trailing = b'\x01' * 37
    path = os.path.join(tmp, 'tagged.mp3')
    open(path, 'wb').write(data[:cut] + junk + data[cut:] + trailing + ape + id3v1)
    f = (info_frames(q, path) or {}).get('frames') or {}
    want = {'count': len(pk), 'skipped_bytes': 100, 'trailing_bytes': 37, 'apev2_bytes': len(ape), 'id3v1_bytes': 128}
    check('junk between frames and tags at the end are each counted', {k: f.get(k) for k in want} == want,
          {k: f.get(k) for k in want})


def check_notes(q, media, tmp):
    r = run([q, 'info', '--frames', os.path.join(media, 'mpeg1_l3_vbr_xing.mp3')])
    notes = [l for l in r.stdout.splitlines() if l.startswith('note:')]
    check('a duration that is not whole: one note', len(notes) == 1 and 'whole seconds' in notes[0], notes)
    wav, mp3 = os.path.join(tmp, 'tone.wav'), os.path.join(tmp, 'vbr_notable.mp3')
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-ar', '44100',
                    '-ac', '2', wav], check=True)
    subprocess.run(['lame', '--quiet', '-V', '2', '-t', wav, mp3], check=True)
    r = run([q, 'info', '--frames', mp3])
    notes = [l for l in r.stdout.splitlines() if l.startswith('note:')]
    check('a VBR file without a table: the filter\'s bitrate is its first frame\'s, said in one line',
          any("first frame's" in n and 'variable-bitrate' in n for n in notes), notes)


def check_vbri_table(q, media):
    """The fixture's VBRI table holds the bytes of each run of 10 frames behind it: ffprobe's packets say
    the same."""
    path = os.path.join(media, 'mpeg1_l3_vbri.mp3')
    f = (info_frames(q, path) or {}).get('frames') or {}
    pk, _, _ = packets(path)
    runs = [sum(p[1] for p in pk[i:i + 10]) for i in range(0, len(pk), 10)]
    check('the VBRI seek table: the bytes of each run of frames', f.get('seek_table') == runs
          and f.get('seek_table_kind') == 'vbri' and f.get('header_frame') == 'VBRI' and f.get('count') == len(pk),
          f'{f.get("seek_table")} vs {runs}')


def check_seekmap(q, media, tmp):
    for name, mode in (('mpeg1_l3_cbr128_stereo.mp3', 'cbr'), ('mpeg1_l3_vbr_xing.mp3', 'xing'),
                       ('mpeg1_l3_vbri.mp3', 'vbri')):
        path = os.path.join(media, name)
        r = run([q, 'seekmap', '--json', path])
        if not check(f'seekmap {name}: exit 0', r.returncode == 0, r.stderr):
            continue
        m = json.loads(r.stdout)
        pk, tb, _ = packets(path)
        info = json.loads(run([q, 'info', '--json', path]).stdout)
        spf, rate = info['samples_per_frame'], info['sample_rate']
        data_size = os.path.getsize(path)
        positions = [p[0] for p in pk]
        check(f'seekmap {name}: mode {mode}', m['mode'] == mode)
        seconds = int(len(pk) * spf / rate)
        check(f'seekmap {name}: one point per whole second', [p['second'] for p in m['points']] == list(range(seconds + 1)))
        worst = 0.0
        for p in m['points']:
            s = p['second']
            index = s * rate // spf
            want_frame = positions[index] if index < len(positions) else positions[-1] + pk[-1][1]
            check(f'seekmap {name} {s} s: the frame that plays then', p['frame_byte'] == want_frame,
                  f'{p["frame_byte"]} vs {want_frame}')
            # A decoder starts at the first frame at or after the byte it is given.
            j = bisect.bisect_left(positions, p['seek_byte'])
            error = (j * spf / rate - s) * 1000
            worst = max(worst, abs(error))
            check(f'seekmap {name} {s} s: the error', abs(p['error_ms'] - error) < 1e-6, f'{p["error_ms"]} vs {error}')
            if mode == 'cbr':
                first = info['first_frame_offset']
                d = data_size - first
                whole = d // (info['bitrate'] // 8)
                check(f'seekmap {name} {s} s: the reader\'s CBR byte', p['seek_byte'] == first + s * d // whole)
            check(f'seekmap {name} {s} s: the seek lies within the file', 0 <= p['seek_byte'] <= data_size)
        check(f'seekmap {name}: the worst error', abs(m['worst_error_ms'] - worst) < 1e-6)

        svg = os.path.join(tmp, name + '.svg')
        r = run([q, 'seekmap', path, '-o', svg])
        try:
            root = ET.parse(svg).getroot()
        except (ET.ParseError, OSError) as e:
            check(f'seekmap {name}: the SVG parses as XML', False, str(e))
            continue
        ns = '{http://www.w3.org/2000/svg}'
        texts = [t.text or '' for t in root.iter(ns + 'text')]
        title = root.find(ns + 'title').text
        check(f'seekmap {name}: an SVG picture', root.tag == ns + 'svg' and r.returncode == 0 and r.stdout == '')
        check(f'seekmap {name}: the title names the file, the mode and the worst error',
              name in title and mode in title and 'worst' in title and f'{round(worst, 1):g}' in title, title)
        for axis in ('time (s)', 'byte offset', 'error (ms)'):
            check(f'seekmap {name}: an axis says {axis!r}', any(axis in t for t in texts), texts[-8:])
        lines = {p.get('id'): p.get('points').split() for p in root.iter(ns + 'polyline')}
        check(f'seekmap {name}: both curves and the error, a point per second',
              all(len(lines.get(k, [])) == len(m['points']) for k in ('seek-byte', 'frame-byte', 'error')), list(lines))


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    q, media = argv[1:3]
    rows = json.load(open(os.path.join(media, 'manifest.json')))['files']
    with tempfile.TemporaryDirectory() as tmp:
        check_encoder_files(q, media, rows)
        check_tags_and_junk(q, media, tmp)
        check_vbri_table(q, media)
        check_notes(q, media, tmp)
        check_seekmap(q, media, tmp)
    return report()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
