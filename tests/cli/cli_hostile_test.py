#!/usr/bin/env python3
"""The command line against a careless or hostile caller, as tables of rows: standard output and error
led onto the files the command reads, closed standard descriptors, outputs onto the module in use, too
little memory, names that are not UTF-8 or carry control characters, mistyped words, a WAV file.

  cli_hostile_test.py QUORVEL MEDIA_DIR SOURCE_DIR

Prints one line per failed check and last "N passed, M failed".
"""
import fcntl
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from checks import check, report

SONG = 'mpeg1_l3_cbr128_stereo.mp3'


def sh(script, *args, **kw):
    """Runs a shell script with $0.. the arguments; the redirections are the script's."""
    return subprocess.run(['sh', '-c', script] + list(args), capture_output=True, timeout=120, **kw)


def one_line(data):
    text = data.decode('utf-8', 'replace') if isinstance(data, bytes) else data
    return text.strip() != '' and text.strip().count('\n') == 0


def sanitized(q):
    return b'__asan_init' in open(q, 'rb').read() or b'__tsan_init' in open(q, 'rb').read()


def check_streams_onto_inputs(q, media, tmp):
    song = os.path.join(media, SONG)
    copy = os.path.join(tmp, 'input.mp3')
    module = os.path.join(tmp, 'copy.ax')
    shutil.copy(os.path.join(os.path.dirname(os.path.realpath(q)), 'Quorvel.ax'), module)
    rows = [  # (shell script: $0 quorvel, $1 the input, $2 the module copy; exit code; rule)
        ('exec "$0" play --quiet "$1" -o - >> "$1"', 2, 'the stream appended to the input'),
        ('exec "$0" play --quiet "$1" -o - 1<> "$1"', 2, 'the stream written over the input'),
        ('exec "$0" play --quiet --samples "$1" >> "$1"', 2, 'the events appended to the input'),
        ('exec "$0" info --json "$1" >> "$1"', 2, 'info appended to the input'),
        ('exec "$0" seekmap "$1" >> "$1"', 2, 'seekmap appended to the input'),
        ('exec "$0" info "$1" /nonexistent.mp3 2>> "$1"', 2, 'the messages appended to the input'),
        ('exec "$0" play --quiet "$1" --module "$2" -o "$2"', 2, '-o onto the module given'),
        ('exec "$0" play --quiet "$1" --module "$2" -o - >> "$2"', 2, 'the stream appended to the module'),
    ]
    for script, code, rule in rows:
        shutil.copy(song, copy)
        before_song, before_module = open(copy, 'rb').read(), open(module, 'rb').read()
        r = sh(script, q, copy, module)
        check(f'{rule}: exit {code}', r.returncode == code, f'exit {r.returncode}: {r.stderr[-300:]!r}')
        check(f'{rule}: the input and the module are untouched',
              open(copy, 'rb').read() == before_song and open(module, 'rb').read() == before_module)
        if '2>>' not in script:
            check(f'{rule}: one line on standard error naming the file', one_line(r.stderr) and
                  (b'which the command reads' in r.stderr or b'the module the filter comes from' in r.stderr), r.stderr[-300:])

    # The module the command would load beside itself is the module in use as well.
    beside = os.path.join(tmp, 'beside')
    os.mkdir(beside)
    for name in ('quorvel', 'Quorvel.ax'):
        shutil.copy(os.path.join(os.path.dirname(os.path.realpath(q)), name), beside)
    own = os.path.join(beside, 'Quorvel.ax')
    before = open(own, 'rb').read()
    r = subprocess.run([os.path.join(beside, 'quorvel'), 'play', '--quiet', song, '-o', own], capture_output=True,
                       timeout=120)
    check('-o onto the module beside the command: exit 2, the module untouched',
          r.returncode == 2 and open(own, 'rb').read() == before and one_line(r.stderr), r.stderr[-300:])


def check_closed_descriptors(q, media, tmp):
    song = os.path.join(media, SONG)
    out = os.path.join(tmp, 'out.bin')
    reference = os.path.join(tmp, 'reference.bin')
    subprocess.run([q, 'play', '--quiet', song, '-o', reference], check=True, timeout=120)
    rows = [  # (shell script: $0 quorvel, $1 the song, $2 the output; exit code; rule)
        ('exec "$0" play --quiet --samples "$1" -o "$2" >&-', 1, 'standard output closed, --samples'),
        ('exec "$0" play --quiet "$1" -o "$2" >&- <&-', 0, 'standard input and output closed'),
        ('exec "$0" play --quiet "$1" -o "$2" <&- >&- 2>&-', 0, 'all three closed'),
    ]
    for script, code, rule in rows:
        if os.path.exists(out):
            os.remove(out)
        r = sh(script, q, song, out)
        check(f'{rule}: exit {code}', r.returncode == code, f'exit {r.returncode}: {r.stderr[-300:]!r}')
        check(f'{rule}: the output holds the stream and nothing else',
              os.path.exists(out) and open(out, 'rb').read() == open(reference, 'rb').read())


def check_memory(q, media, tmp):
    song = os.path.join(media, SONG)
    if sanitized(q):
        return  # a sanitizer's runtime reserves more address space than any limit here allows
    rows = []
    for limit in (4000, 5000, 8000, 12000):
        for args in (['info', '--frames', song], ['info', '--json', song], ['seekmap', song],
                     ['play', '--quiet', song]):
            rows.append((limit, args))
    for limit, args in rows:
        r = sh(f'ulimit -v {limit}; exec "$0" "$@"', q, *args)
        ok = r.returncode in (0, 1) and (r.returncode == 0 or one_line(r.stderr))
        check(f'{" ".join(args[:2])} under {limit} KB of address space: exit 0, or 1 with one line', ok,
              f'exit {r.returncode}: {r.stderr[-300:]!r}')

    # The frame walk holds no record per frame: 32-byte Layer I frames, a million of them, cost the walk
    # no more memory than a short file does.
    frame = bytes([0xFF, 0xFF, 0x14, 0xC0]) + bytes(28)  # MPEG-1 Layer I, 32 kbit/s, 48 kHz, no CRC
    short, long_ = os.path.join(tmp, 'short.mp1'), os.path.join(tmp, 'long.mp1')
    open(short, 'wb').write(frame * 100)
    open(long_, 'wb').write(frame * 1_000_000)

    def peak_kb(args):
        pid = os.fork()
        if pid == 0:
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            os.execv(q, [q] + args)
        _, status, usage = os.wait4(pid, 0)
        return os.waitstatus_to_exitcode(status), usage.ru_maxrss

    for command in (['info', '--frames', '--json'], ['seekmap', '--json']):
        code_short, kb_short = peak_kb(command + [short])
        code_long, kb_long = peak_kb(command + [long_])
        check(f'{command[0]} on a million frames: no more memory than on a hundred',
              code_short == 0 and code_long == 0 and kb_long - kb_short < 2048,
              f'exit {code_short}/{code_long}, {kb_short} KB / {kb_long} KB')
    r = subprocess.run([q, 'info', '--frames', '--json', long_], capture_output=True, timeout=120)
    frames = json.loads(r.stdout).get('frames') if r.returncode == 0 else None
    check('every one of the million frames is counted', frames is not None and frames['count'] == 1_000_000,
          r.stdout[:300])


def check_names(q, media, tmp):
    song = os.path.join(media, SONG)
    raw = os.fsencode(tmp) + b'/bad-\xff\xfe-\xc3(.mp3'
    esc = os.fsencode(tmp) + b'/esc-\x1b[2J\x07-\x01.mp3'
    shutil.copy(song, esc)
    r = subprocess.run([os.fsencode(q), b'info', b'--json', raw, os.fsencode(song)], capture_output=True, timeout=120)
    try:
        objects = [json.loads(line) for line in r.stdout.decode('utf-8').splitlines()]
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        objects = []
        check('info --json on a name that is not UTF-8 writes UTF-8 JSON', False, f'{e}: {r.stdout[:200]!r}')
    check('the name that is not UTF-8 comes back byte for byte through os.fsencode',
          len(objects) == 2 and os.fsencode(objects[0].get('file', '')) == raw, objects[:1])
    rows = [  # (arguments, exit code, rule): one exit code per cause, whatever the command
        ([b'info', raw], 1, 'info on a name that is not UTF-8'),
        ([b'seekmap', raw], 1, 'seekmap on a name that is not UTF-8'),
        ([b'play', raw], 1, 'play on a name that is not UTF-8'),
        ([b'info', b''], 1, 'info on an empty name'),
        ([b'seekmap', b''], 1, 'seekmap on an empty name'),
        ([b'info', esc + b'.missing'], 1, 'info on a missing name with control characters'),
        ([b'seekmap', esc + b'.missing'], 1, 'seekmap on a missing name with control characters'),
        ([b'play', esc + b'.missing'], 1, 'play on a missing name with control characters'),
    ]
    for args, code, rule in rows:
        r = subprocess.run([os.fsencode(q)] + args, capture_output=True, timeout=120)
        check(f'{rule}: exit {code}', r.returncode == code, f'exit {r.returncode}: {r.stderr!r}')
        check(f'{rule}: one line of UTF-8 without a control character', one_line(r.stderr) and
              all(b >= 0x20 or b == 0x0A for b in r.stderr) and r.stderr.decode('utf-8', 'strict') is not None,
              r.stderr)
    r = subprocess.run([os.fsencode(q), b'info', esc + b'.missing'], capture_output=True, timeout=120)
    check('the control characters are shown escaped', b'esc-\\x1B[2J\\x07-\\x01.mp3' in r.stderr, r.stderr)

    svg = os.path.join(tmp, 'map.svg')
    r = subprocess.run([os.fsencode(q), b'seekmap', esc, b'-o', os.fsencode(svg)], capture_output=True, timeout=120)
    try:
        title = ElementTree.parse(svg).getroot().find('{http://www.w3.org/2000/svg}title').text
    except (ElementTree.ParseError, OSError, AttributeError) as e:
        title = f'not XML: {e}'
    check('seekmap\'s picture of a name with control characters is XML, the name shown escaped',
          r.returncode == 0 and '\\x1B[2J\\x07-\\x01' in title, f'{r.returncode} {title!r}')


def check_words(q, media, tmp):
    song = os.path.join(media, SONG)
    rows = [  # (arguments, exit code, what standard error must hold)
        (['inf', song], 2, 'did you mean "info"'),
        (['seekmpa', song], 2, 'did you mean "seekmap"'),
        (['frobnicate'], 2, 'quorvel --help lists them'),
        (['info', '--jsno', song], 2, 'did you mean "--json"'),
        (['play', '--quite', song], 2, 'did you mean "--quiet"'),
        (['play', song, '--sample'], 2, 'did you mean "--samples"'),
        (['seekmap', '--jsn', song], 2, 'did you mean "--json"'),
        ([], 2, 'quorvel: no command given'),
        (['help', 'info', 'play'], 2, 'quorvel: help: one command only'),
    ]
    for args, code, want in rows:
        r = subprocess.run([q] + args, capture_output=True, text=True, timeout=120)
        check(f'quorvel {" ".join(args[:2])}: exit {code}, says {want!r}',
              r.returncode == code and want in r.stderr and one_line(r.stderr), f'exit {r.returncode}: {r.stderr!r}')

    # A WAV file is RIFF, not MPEG audio: the message says so and names --pcm with the file's own format.
    wav = os.path.join(tmp, 'tone.wav')
    data = bytes(44100 * 4)
    header = (b'RIFF' + (36 + len(data)).to_bytes(4, 'little') + b'WAVEfmt ' + (16).to_bytes(4, 'little') +
              (1).to_bytes(2, 'little') + (2).to_bytes(2, 'little') + (44100).to_bytes(4, 'little') +
              (44100 * 4).to_bytes(4, 'little') + (4).to_bytes(2, 'little') + (16).to_bytes(2, 'little') +
              b'data' + len(data).to_bytes(4, 'little'))
    open(wav, 'wb').write(header + data)
    for command in ('info', 'play', 'seekmap'):
        r = subprocess.run([q, command, wav], capture_output=True, text=True, timeout=120)
        check(f'{command} on a WAV file: exit 1, names RIFF and --pcm 44100:2:16',
              r.returncode == 1 and 'RIFF' in r.stderr and '--pcm 44100:2:16' in r.stderr and one_line(r.stderr),
              f'exit {r.returncode}: {r.stderr!r}')


def check_slow_consumer(q, media, tmp):
    """A reader of the output that pauses longer than the stall limit holds the stream up; it is not a
    stall of the filter. QUORVEL_STALL_SECONDS=2 puts the limit where a 4 s pause passes it (and a busy
    machine's scheduling does not)."""
    long_song = os.path.join(media, 'mpeg1_l3_xing_long_segments.mp3')
    env = dict(os.environ, QUORVEL_STALL_SECONDS='2')
    whole = os.path.join(tmp, 'whole.raw')
    r = subprocess.run([q, 'play', '--quiet', long_song, '-o', whole], capture_output=True, timeout=120)
    expected = open(whole, 'rb').read()

    def paused_reader(stream, first):
        got = stream.read(first)
        time.sleep(4)
        return got + stream.read()

    fifo = os.path.join(tmp, 'out.fifo')
    os.mkfifo(fifo)
    p = subprocess.Popen([q, 'play', '--quiet', long_song, '-o', fifo], stderr=subprocess.PIPE, env=env)
    with open(fifo, 'rb') as reader:
        got = paused_reader(reader, 4096)
    err = p.stderr.read()
    p.wait(timeout=120)
    check('-o FIFO whose reader pauses 4 s past a 2 s limit: exit 0, every byte',
          p.returncode == 0 and got == expected and len(expected) > 1 << 20, f'exit {p.returncode}: {err!r}')

    # The events of --samples in a pipe of one page, which a few lines fill.
    p = subprocess.Popen([q, 'play', '--quiet', '--samples', long_song], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    fcntl.fcntl(p.stdout.fileno(), 1031, 4096)  # F_SETPIPE_SZ
    lines = paused_reader(p.stdout, 100).decode().splitlines()
    err = p.stderr.read()
    p.wait(timeout=120)
    check('--samples into a pipe whose reader pauses 4 s: exit 0, ends with the end of stream',
          p.returncode == 0 and lines[-1] == '{"end_of_stream": true}' and len(lines) > 100,
          f'exit {p.returncode}: {err!r}')

    r = subprocess.run([q, 'play', '--quiet', long_song], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, QUORVEL_STALL_SECONDS='0.5'))
    check('QUORVEL_STALL_SECONDS=0.5: exit 2, names the variable',
          r.returncode == 2 and 'QUORVEL_STALL_SECONDS' in r.stderr and one_line(r.stderr),
          f'exit {r.returncode}: {r.stderr!r}')


def check_completion(source, tmp):
    """bash completion offers names with spaces or a star whole, for files and for -o."""
    script = os.path.join(source, 'tools', 'quorvel', 'completion', 'quorvel')
    for name in ('my song.mp3', 'my other song.mp3', 'a*b.mp3', 'plain.mp3'):
        open(os.path.join(tmp, name), 'w').close()
    rows = [  # (the words typed, the candidates offered)
        (['quorvel', 'info', 'my'], {'my song.mp3', 'my other song.mp3'}),
        (['quorvel', 'play', 'plain.mp3', '-o', 'my'], {'my song.mp3', 'my other song.mp3'}),
        (['quorvel', 'seekmap', 'a'], {'a*b.mp3'}),
        (['quorvel', 'in'], {'info'}),
        (['quorvel', 'play', '--qu'], {'--quiet'}),
    ]
    for words, want in rows:
        program = (f'source "{script}"; COMP_WORDS=({" ".join(repr(w) for w in words)}); '
                   f'COMP_CWORD={len(words) - 1}; _quorvel; printf "%s\\n" "${{COMPREPLY[@]}}"')
        r = subprocess.run(['bash', '-c', program], capture_output=True, text=True, cwd=tmp, timeout=60)
        got = {line for line in r.stdout.split('\n') if line}
        check(f'completion of {" ".join(words)!r} offers {sorted(want)}', got == want, f'{sorted(got)} {r.stderr!r}')


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    q, media, source = argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        for suite in (check_streams_onto_inputs, check_closed_descriptors, check_memory, check_names, check_words,
                      check_slow_consumer):
            sub = os.path.join(tmp, suite.__name__)
            os.mkdir(sub)
            suite(q, media, sub)
        os.mkdir(os.path.join(tmp, 'completion'))
        check_completion(source, os.path.join(tmp, 'completion'))
    return report()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
