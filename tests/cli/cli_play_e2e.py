#!/usr/bin/env python3
"""End-to-end checks of `quorvel play` on generated media, each in a process of its own.

  cli_play_e2e.py QUORVEL MEDIA_DIR

MEDIA_DIR is the media fixture's folder; its manifest.json says what each file holds. For every file
of kind "mpeg":
  - the bytes that play delivers (-o FILE and -o -) are exactly the file's bytes from the first frame;
  - a real decoder fed with the delivered bytes gives the same PCM as fed with the file from its first
    frame (ffmpeg, with mpg123 as a second opinion for Layer III);
  - --start gives a tail of the file, and for a constant-bitrate stream exactly the tail from the
    position that the start's whole seconds give (first frame + seconds x bitrate / 8);
  - --stop ends the stream once the stop is reached; --samples describes what was delivered.
For files without a stream: one line on stderr naming the file and a non-zero exit. For raw PCM (--pcm):
the whole file, and --start at its block-aligned byte position.
Prints one line per failed check and last "N passed, M failed".
"""
import json, os, subprocess, sys, tempfile

from checks import check, report

def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)

DECODERS = {
    # +skip_manual keeps the encoder delay and padding, so both inputs are decoded alike.
    'ffmpeg': ['ffmpeg', '-nostdin', '-v', 'error', '-flags2', '+skip_manual', '-i', '-', '-f', 's16le',
               '-c:a', 'pcm_s16le', '-'],
    'mpg123': ['mpg123', '-q', '-s', '-'],
}

def decode_bytes(tool, data):
    """PCM from a real decoder reading MPEG bytes on its standard input, or None when it fails."""
    r = subprocess.run(DECODERS[tool], input=data, capture_output=True, timeout=120)
    return r.stdout if r.returncode == 0 else None

def decode_piped(tool, q, path):
    """PCM of `quorvel play FILE -o - | decoder`, the way a user pipes the stream into a decoder."""
    play = subprocess.Popen([q, 'play', '--quiet', '-o', '-', path], stdout=subprocess.PIPE)
    r = subprocess.run(DECODERS[tool], stdin=play.stdout, capture_output=True, timeout=120)
    play.stdout.close()
    ok = play.wait(timeout=120) == 0 and r.returncode == 0
    return r.stdout if ok else None

def have(tool):
    return subprocess.run(['sh', '-c', f'command -v {tool}'], capture_output=True).returncode == 0

def samples_of(text):
    return [json.loads(l) for l in text.splitlines() if l.strip()]

def check_refused(q, path):
    base = os.path.basename(path)
    for cmd in (['info', '--json'], ['play', '--quiet']):
        r = run([q] + cmd + [path])
        err = r.stderr.decode()
        check(f'{base}: {cmd[0]} refuses it with one line naming it',
              r.returncode != 0 and base in err and err.strip().count('\n') == 0, err[:200])

def check_mpeg(q, row, path, tmp):
    base = os.path.basename(path)
    r = run([q, 'info', '--json', path])
    if not check(f'{base}: info exits 0', r.returncode == 0, r.stderr.decode()[:200]):
        return
    info = json.loads(r.stdout)
    data = open(path, 'rb').read()
    offset = row['first_frame_offset']
    check(f'{base}: info finds the first frame where it lies', info['first_frame_offset'] == offset)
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
        if not have(tool) or (tool == 'mpg123' and row.get('layer') != 3):
            continue
        a, b = decode_piped(tool, q, path), decode_bytes(tool, want)
        check(f'{base}: play -o - | {tool} decodes as the file from its first frame',
              a is not None and a == b and len(a) > 0, f'{len(a or b"")} vs {len(b or b"")} PCM bytes')

    # --samples: the events describe the bytes, the first sample marks the discontinuity.
    r = run([q, 'play', '--quiet', '--samples', path])
    evs = samples_of(r.stdout.decode())
    sample_evs = [e for e in evs if 'bytes' in e]
    check(f'{base}: --samples adds up to the bytes', sum(e['bytes'] for e in sample_evs) == len(want))
    check(f'{base}: --samples: segment, samples, end of stream',
          evs and 'segment' in evs[0] and evs[-1] == {'end_of_stream': True} and sample_evs
          and sample_evs[0]['discontinuity'] and not any(e['discontinuity'] for e in sample_evs[1:]))
    times_ok = bool(sample_evs) and sample_evs[0]['start'] == 0 and all(
        a['end'] == b['start'] for a, b in zip(sample_evs, sample_evs[1:]))
    check(f'{base}: sample times follow on from 0', times_ok)

    duration_s = row['duration_seconds']
    if duration_s >= 2:
        start_ms = 1500
        r = run([q, 'play', '--quiet', '--start', str(start_ms), '-o', '-', path])
        tail = r.stdout
        check(f'{base}: --start gives a tail of the file', r.returncode == 0 and 0 < len(tail) < len(want)
              and data.endswith(tail), f'{len(tail)} bytes')
        if row['mode'] == 'cbr':
            # The reader's rule: the stream's bytes per whole second (D / S) times the whole seconds.
            d = len(data) - offset
            s = d // (row['bitrate'] // 8)
            pos = offset + (start_ms // 1000) * d // s
            check(f'{base}: --start in a CBR stream starts at first frame + whole seconds x bytes per second',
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

    # A start past the end: a constant-bitrate stream is positioned beyond its last byte and delivers
    # nothing; a table positions at the table's end, so at most what lies behind it.
    r = run([q, 'play', '--quiet', '--samples', '--start', str((duration_s + 10) * 1000), path])
    evs = samples_of(r.stdout.decode())
    delivered = sum(e.get('bytes', 0) for e in evs)
    check(f'{base}: a start past the end delivers {"nothing" if row["mode"] == "cbr" else "the tail"} and ends',
          r.returncode == 0 and evs and evs[-1] == {'end_of_stream': True}
          and (delivered == 0 if row['mode'] == 'cbr' else delivered < 8192), str(evs[:3]))

def check_rates(q, path):
    """The rate reaches the new segment only; rates the filter refuses are one line and a non-zero exit."""
    base = os.path.basename(path)
    for rate, want in (('2', 2), ('0.5', 0.5), ('1', 1)):
        r = run([q, 'play', '--quiet', '--samples', '--rate', rate, path])
        evs = samples_of(r.stdout.decode())
        samples = [e for e in evs if 'bytes' in e]
        check(f'{base}: --rate {rate} reaches the segment, not the sample times',
              r.returncode == 0 and evs and evs[0]['segment']['rate'] == want and samples
              and samples[0]['start'] == 0 and samples[0]['end'] > 0, str(evs[:2]))
    # The filter refuses the rates it does not play; what is no finite number never reaches it.
    for rate, code in (('0', 1), ('-1', 1), ('nan', 2), ('inf', 2), ('1e999', 2)):
        r = run([q, 'play', '--quiet', '--rate', rate, path])
        err = r.stderr.decode()
        check(f'{base}: --rate {rate} is refused with one line, exit {code}', r.returncode == code and base in err
              and err.strip().count('\n') == 0, err)
    r = run([q, 'play', '--quiet', '--rate', 'fast', path])
    check(f'{base}: --rate that is no number is a usage error', r.returncode == 2, r.stderr.decode())

def pcm_bytes_per_second(pcm_format):
    rate, channels, bits = (int(x) for x in pcm_format.split(':'))
    return rate * channels * bits // 8, channels * bits // 8

def check_pcm(q, row, path):
    base = os.path.basename(path)
    data = open(path, 'rb').read()
    pcm_format = row['pcm']
    r = run([q, 'play', '--quiet', '--pcm', pcm_format, '-o', '-', path])
    check(f'{base}: --pcm delivers the whole file', r.returncode == 0 and r.stdout == data, f'{len(r.stdout)} bytes')
    per_second, align = pcm_bytes_per_second(pcm_format)
    start_ms = 1001
    pos = (start_ms * per_second // 1000) // align * align
    r = run([q, 'play', '--quiet', '--pcm', pcm_format, '--start', str(start_ms), '-o', '-', path])
    check(f'{base}: --pcm --start positions at ms x bytes per second, block aligned', r.stdout == data[pos:],
          f'{len(r.stdout)} bytes, want {len(data) - pos}')

def check_pcm_odd(q, tmp):
    # Any bytes play as PCM, also an odd count that leaves a short last block.
    path = os.path.join(tmp, 'noise.pcm')
    data = bytes((i * 7919 + (i >> 8)) & 0xFF for i in range(300001))
    open(path, 'wb').write(data)
    r = run([q, 'play', '--quiet', '--pcm', '44100:2:16', '-o', '-', path])
    check('noise.pcm: every byte of an odd-sized file', r.returncode == 0 and r.stdout == data, f'{len(r.stdout)} bytes')
    r = run([q, 'play', '--quiet', '--pcm', '44100:2', path])
    check('a bad --pcm is a usage error', r.returncode != 0 and r.stderr.strip())

def check_progress_on_a_terminal(q, path):
    # The progress line is for people: shown on a terminal, absent from a pipe.
    import pty
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(q, [q, 'play', path])
    out = b''
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    _, status = os.waitpid(pid, 0)
    text = out.decode(errors='replace')
    check('a terminal sees the progress bar, left full, and the summary',
          os.WEXITSTATUS(status) == 0 and '\r[' + '#' * 30 + ']' in text and 'MB/s' in text, text[-200:])
    r = run([q, 'play', path])
    err = r.stderr.decode()
    check('a pipe sees the summary line alone', r.returncode == 0 and '\r' not in err and err.count('\n') == 1, err)

def check_registration(q, path, tmp):
    """register / filters / unregister through the module, and play through the registration alone: a copy
    of the command without the module beside it finds the filter only by its class identifier."""
    import shutil
    module = os.path.join(os.path.dirname(q), 'Quorvel.ax')
    alone = os.path.join(tmp, 'alone')
    os.makedirs(alone)
    q_alone = shutil.copy(q, alone)
    env = dict(os.environ, QUORVEL_REGISTRY=os.path.join(tmp, 'store'))
    def go(*args):
        return subprocess.run(list(args), capture_output=True, timeout=120, env=env)
    r = go(q_alone, 'play', '--quiet', path)
    check('unregistered, without a module beside it: play fails with one line',
          r.returncode != 0 and r.stderr.decode().strip().count('\n') == 0, r.stderr.decode())
    r = go(q, 'register')
    check('register', r.returncode == 0, r.stderr.decode())
    r = go(q, 'register')
    check('register twice', r.returncode == 0, r.stderr.decode())
    r = go(q, 'filters')
    lines = r.stdout.decode().splitlines()
    check('filters lists the one registration with its merit and output pin',
          r.returncode == 0 and len(lines) == 1 and '{8718CD29-CD5C-421F-B19A-37DC8FBA5027}' in lines[0]
          and 'Vexlan File Reader Filter' in lines[0] and '0x00400000' in lines[0] and 'out' in lines[0], lines)
    r = go(q_alone, 'play', '--quiet', '-o', '-', path)
    check('registered: play creates the filter by its class identifier', r.returncode == 0 and len(r.stdout) > 0,
          r.stderr.decode())
    r = go(q_alone, 'unregister', '--module', module)
    check('unregister --module', r.returncode == 0, r.stderr.decode())
    r = go(q, 'filters')
    check('after unregister the mapper lists nothing', r.returncode == 0 and r.stdout.strip() == b'', r.stdout)
    r = go(q_alone, 'play', '--quiet', path)
    check('unregistered again: play fails', r.returncode != 0, r.stderr.decode())
    r = go(q_alone, 'play', '--quiet', '--module', module, '-o', '-', path)
    check('--module names the module to load', r.returncode == 0 and len(r.stdout) > 0, r.stderr.decode())
    r = go(q_alone, 'info', '--json', '--module', module, path)
    check('info --module', r.returncode == 0 and json.loads(r.stdout or b'{}').get('media_type') is not None,
          r.stderr.decode())
    r = go(q_alone, 'play', '--quiet', '--module', os.path.join(tmp, 'no-such.ax'), path)
    err = r.stderr.decode()
    check('play with a missing module: one line naming the file and the module', r.returncode == 1
          and os.path.basename(path) in err and 'no-such.ax' in err and err.strip().count('\n') == 0, err)
    r = go(q, 'register', '--module', os.path.join(tmp, 'no-such.ax'))
    err = r.stderr.decode()
    check('register with a missing module: one line naming it', r.returncode != 0 and 'no-such.ax' in err
          and err.strip().count('\n') == 0, err)

def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    q, media = argv[1], argv[2]
    rows = json.load(open(os.path.join(media, 'manifest.json')))['files']
    check('media: there are files to play', rows, media)
    with tempfile.TemporaryDirectory() as tmp:
        for row in rows:
            path = os.path.join(media, row['file'])
            if row['kind'] == 'mpeg':
                check_mpeg(q, row, path, tmp)
            elif row['kind'] == 'pcm':
                check_pcm(q, row, path)
            else:
                check_refused(q, path)
        check_pcm_odd(q, tmp)
        first = next((r for r in rows if r['kind'] == 'mpeg'), None)
        if first:
            check_progress_on_a_terminal(q, os.path.join(media, first['file']))
            check_registration(q, os.path.join(media, first['file']), tmp)
            check_rates(q, os.path.join(media, first['file']))
        r = run([q, 'play', '--quiet', os.path.join(tmp, 'missing.mp3')])
        err = r.stderr.decode()
        check('a missing file: one line naming it, non-zero exit',
              r.returncode != 0 and 'missing.mp3' in err and err.strip().count('\n') == 0, err)
    return report()

if __name__ == '__main__':
    sys.exit(main(sys.argv))
