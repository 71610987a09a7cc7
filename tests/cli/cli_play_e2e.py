#!/usr/bin/env python3
"""End-to-end checks of `quorvel play` on generated media, each in a process of its own.

  cli_play_e2e.py QUORVEL MEDIA_DIR

For every MPEG file in MEDIA_DIR that `quorvel info --json` accepts:
  - the bytes that play delivers (-o FILE and -o -) are exactly the file's bytes from the first frame;
  - a real decoder fed with the delivered bytes gives the same PCM as fed with the file from its first
    frame (ffmpeg, with mpg123 as a second opinion for Layer III);
  - --start gives a tail of the file, and for a constant-bitrate stream exactly the tail from the
    position that the start's whole seconds give (first frame + seconds x bitrate / 8);
  - --stop ends the stream once the stop is reached; --samples describes what was delivered.
And for raw PCM (--pcm): the whole file, and --start at its block-aligned byte position.
Prints one line per failed check and last "N passed, M failed".
"""
import json, os, subprocess, sys, tempfile

checks = []  # (name, ok, detail)

def check(name, ok, detail=''):
    checks.append((name, bool(ok), detail))
    return ok

def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)

def decode(tool, data, tmp, name):
    """PCM of an MPEG byte stream through a real decoder, as bytes (None if the tool is missing)."""
    path = os.path.join(tmp, name)
    with open(path, 'wb') as f:
        f.write(data)
    if tool == 'ffmpeg':
        # +skip_manual keeps the encoder delay and padding, so both inputs are decoded the same way.
        r = run(['ffmpeg', '-nostdin', '-v', 'error', '-flags2', '+skip_manual', '-i', path,
                 '-f', 's16le', '-c:a', 'pcm_s16le', '-'])
    else:
        r = run(['mpg123', '-q', '-s', path])
    return r.stdout if r.returncode == 0 else None

def have(tool):
    return subprocess.run(['sh', '-c', f'command -v {tool}'], capture_output=True).returncode == 0

def samples_of(text):
    return [json.loads(l) for l in text.splitlines() if l.strip()]

def check_mpeg(q, path, tmp):
    base = os.path.basename(path)
    r = run([q, 'info', '--json', path])
    if r.returncode != 0:
        check(f'{base}: refused with one line', r.stderr.decode().strip().count('\n') == 0 and r.stderr.strip(),
              r.stderr.decode()[:200])
        r = run([q, 'play', '--quiet', path])
        check(f'{base}: play refuses it too', r.returncode != 0 and r.stderr.strip(), r.stderr.decode()[:200])
        return
    info = json.loads(r.stdout)
    data = open(path, 'rb').read()
    offset = info['first_frame_offset']
    want = data[offset:]

    out = os.path.join(tmp, base + '.out')
    r = run([q, 'play', '--quiet', '-o', out, path])
    if not check(f'{base}: play -o exits 0', r.returncode == 0, r.stderr.decode()[:200]):
        return
    got = open(out, 'rb').read()
    check(f'{base}: -o FILE delivers the file from its first frame', got == want,
          f'{len(got)} bytes, want {len(want)} from offset {offset}')
    r = run([q, 'play', '--quiet', '-o', '-', path])
    check(f'{base}: -o - delivers the same bytes', r.returncode == 0 and r.stdout == want, f'{len(r.stdout)} bytes')

    for tool in ('ffmpeg', 'mpg123'):
        if not have(tool) or (tool == 'mpg123' and info.get('layer') != 3):
            continue
        a, b = decode(tool, got, tmp, base + '.delivered.mp3'), decode(tool, want, tmp, base + '.first.mp3')
        check(f'{base}: {tool} decodes the delivered bytes as the file', a is not None and a == b and len(a) > 0,
              f'{len(a or b"")} vs {len(b or b"")} PCM bytes')

    # --samples: the events describe the bytes, the first sample marks the discontinuity.
    r = run([q, 'play', '--quiet', '--samples', path])
    evs = samples_of(r.stdout.decode())
    sample_evs = [e for e in evs if 'bytes' in e]
    check(f'{base}: --samples adds up to the bytes', sum(e['bytes'] for e in sample_evs) == len(want))
    check(f'{base}: --samples: segment, samples, end of stream',
          evs and 'segment' in evs[0] and evs[-1] == {'end_of_stream': True} and sample_evs
          and sample_evs[0]['discontinuity'] and not any(e['discontinuity'] for e in sample_evs[1:]))
    times_ok = all(a['end'] == b['start'] for a, b in zip(sample_evs, sample_evs[1:])) and sample_evs[0]['start'] == 0
    check(f'{base}: sample times follow on from 0', times_ok)

    duration_s = info['duration_seconds']
    if duration_s >= 2:
        start_ms = 1500
        r = run([q, 'play', '--quiet', '--start', str(start_ms), '-o', '-', path])
        tail = r.stdout
        check(f'{base}: --start gives a tail of the file', r.returncode == 0 and 0 < len(tail) < len(want)
              and data.endswith(tail), f'{len(tail)} bytes')
        if info['mode'] == 'cbr':
            pos = offset + (start_ms // 1000) * (info['bitrate'] // 8)
            check(f'{base}: --start in a CBR stream starts at first frame + whole seconds x bitrate/8',
                  tail == data[pos:], f'{len(tail)} bytes, want {len(data) - pos}')
        r = run([q, 'play', '--quiet', '--samples', '--start', str(start_ms), path])
        evs = samples_of(r.stdout.decode())
        check(f'{base}: --start announces a segment from the start',
              evs and evs[0].get('segment', {}).get('start') == start_ms * 10000, str(evs[:1]))

        stop_ms = 1000
        r = run([q, 'play', '--quiet', '--samples', '--stop', str(stop_ms), '-o', '-', path])
        evs = samples_of(r.stderr.decode())
        sample_evs = [e for e in evs if 'bytes' in e]
        reached = sum(e['end'] - e['start'] for e in sample_evs)
        last_before = reached - (sample_evs[-1]['end'] - sample_evs[-1]['start']) if sample_evs else 0
        check(f'{base}: --stop ends the stream once the stop is reached',
              r.returncode == 0 and want.startswith(r.stdout) and len(r.stdout) < len(want)
              and reached >= stop_ms * 10000 > last_before and evs[-1] == {'end_of_stream': True},
              f'{len(r.stdout)} bytes, reached {reached}')
        check(f'{base}: --stop reaches the segment', evs and evs[0].get('segment', {}).get('stop') == stop_ms * 10000,
              str(evs[:1]))

def check_pcm(q, tmp):
    path = os.path.join(tmp, 'noise.pcm')
    data = bytes((i * 7919 + (i >> 8)) & 0xFF for i in range(300001))  # an odd length: a short last block
    open(path, 'wb').write(data)
    spec = '44100:2:16'
    r = run([q, 'play', '--quiet', '--pcm', spec, '-o', '-', path])
    check('pcm: the whole file is delivered', r.returncode == 0 and r.stdout == data, f'{len(r.stdout)} bytes')
    r = run([q, 'play', '--quiet', '--pcm', spec, '--start', '1001', '-o', '-', path])
    pos = (1001 * 176400 // 1000) // 4 * 4
    check('pcm: --start positions at ms x bytes per second, block aligned', r.stdout == data[pos:],
          f'{len(r.stdout)} bytes, want {len(data) - pos}')
    r = run([q, 'play', '--quiet', '--pcm', '44100:2', path])
    check('pcm: a bad --pcm is a usage error', r.returncode != 0 and r.stderr.strip())

def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    q, media = argv[1], argv[2]
    files = sorted(os.path.join(media, f) for f in os.listdir(media)
                   if os.path.splitext(f)[1].lower() in ('.mp3', '.mp2', '.mp1', '.mpa'))
    check('media: there are files to play', files, media)
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            check_mpeg(q, f, tmp)
        check_pcm(q, tmp)
        r = run([q, 'play', '--quiet', os.path.join(tmp, 'missing.mp3')])
        err = r.stderr.decode()
        check('a missing file: one line naming it, non-zero exit',
              r.returncode != 0 and 'missing.mp3' in err and err.strip().count('\n') == 0, err)
    failed = [c for c in checks if not c[1]]
    for name, _, detail in failed:
        print(f'FAILED {name}: {detail}')
    print(f'{len(checks) - len(failed)} passed, {len(failed)} failed')
    return 1 if failed else 0

if __name__ == '__main__':
    sys.exit(main(sys.argv))
