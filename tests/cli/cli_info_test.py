#!/usr/bin/env python3
"""`quorvel info` over the generated media: every manifest fact in the JSON, the words of the text form,
and a one-line error naming the file with a non-zero exit for everything it refuses.

  cli_info_test.py QUORVEL        (the media folder comes from QUORVEL_MEDIA_DIR)
"""
import json
import os
import subprocess
import sys
import tempfile

FROM_HEADER = ['header', 'version', 'layer', 'bitrate', 'sample_rate', 'channels', 'samples_per_frame', 'frame_length']
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(quorvel, *args):
    return subprocess.run([quorvel, *args], capture_output=True, text=True, timeout=60)


def check_refused(r, name, code, what):
    lines = r.stderr.strip().splitlines()
    check(r.returncode == code, f'{what}: exit {r.returncode}, want {code}')
    check(len(lines) == 1 and name in lines[0], f'{what}: stderr {r.stderr!r} is not one line naming {name!r}')
    check(r.stdout == '', f'{what}: printed {r.stdout!r} on stdout')


def main(argv):
    quorvel = argv[1]
    media = os.environ['QUORVEL_MEDIA_DIR']
    with open(os.path.join(media, 'manifest.json')) as f:
        files = json.load(f)['files']
    for e in files:
        path = os.path.join(media, e['file'])
        pcm = ['--pcm', e['pcm']] if e['kind'] == 'pcm' else []
        r = run(quorvel, 'info', '--json', *pcm, path)
        if e['kind'] == 'none':
            check_refused(r, path, 1, e['name'])
            continue
        check(r.returncode == 0, f'{e["name"]}: exit {r.returncode}: {r.stderr.strip()}')
        try:
            got = json.loads(r.stdout)
        except json.JSONDecodeError:
            failures.append(f'{e["name"]}: not one JSON object: {r.stdout!r}')
            continue
        for key in ['mode', 'first_frame_offset', 'duration_seconds'] + FROM_HEADER:
            check(got.get(key) == e[key], f'{e["name"]}: "{key}" is {got.get(key)!r}, want {e[key]!r}')
        check(got.get('duration') == e['duration_seconds'] * 10000000, f'{e["name"]}: "duration" {got.get("duration")}')

        # The text form says the same in words.
        t = run(quorvel, 'info', *pcm, path)
        check(t.returncode == 0, f'{e["name"]}: text form exit {t.returncode}')
        lines = t.stdout.splitlines()
        check(f'mode: {e["mode"]}' in lines, f'{e["name"]}: no mode line in {lines}')
        check(f'duration: {e["duration_seconds"]} s' in lines, f'{e["name"]}: no duration line in {lines}')
        if e['kind'] == 'mpeg':
            layer = {1: 'I', 2: 'II', 3: 'III'}[e['layer']]
            stream = (f'stream: {e["version"]} Layer {layer}, {e["bitrate"]} bit/s, {e["sample_rate"]} Hz, '
                      f'{e["channels"]} channel{"" if e["channels"] == 1 else "s"}')
            check(stream in lines, f'{e["name"]}: no line {stream!r} in {lines}')
            check(f'first frame offset: {e["first_frame_offset"]} bytes' in lines, f'{e["name"]}: offset line')
            check(f'header: {e["header"]}' in lines, f'{e["name"]}: header line')

    # Any file read as PCM is PCM, sync bytes or not.
    some_mp3 = next(os.path.join(media, e['file']) for e in files if e['kind'] == 'mpeg')
    r = run(quorvel, 'info', '--json', '--pcm=8000:1:8', some_mp3)
    check(r.returncode == 0 and json.loads(r.stdout)['mode'] == 'pcm', f'mp3 as PCM: {r.stdout} {r.stderr}')
    check(r.returncode == 0 and json.loads(r.stdout)['header'] is None, 'mp3 as PCM keeps a header')

    with tempfile.TemporaryDirectory() as tmp:
        missing = os.path.join(tmp, 'missing.mp3')
        refused = [
            (['info', missing], missing, 1, 'missing file'),
            (['info', '--json', missing], missing, 1, 'missing file, JSON'),
            (['info', tmp], tmp, 1, 'a folder'),
            (['info', '--pcm', '44100:2', some_mp3], some_mp3, 2, 'PCM format without bits'),
            (['info', '--pcm', '44100:2:12', some_mp3], some_mp3, 2, 'PCM bits not whole bytes'),
            (['info', '--pcm', '0:2:16', some_mp3], some_mp3, 2, 'PCM rate 0'),
            (['info', '--pcm', '44100:x:16', some_mp3], some_mp3, 2, 'PCM channels not a number'),
            (['info', '--pcm', '4294967295:2:16', some_mp3], some_mp3, 2, 'PCM bytes per second overflow'),
            (['info', '--bogus', some_mp3], some_mp3, 2, 'unknown option'),
            (['info'], 'info', 2, 'no file'),
            (['info', '--pcm'], 'info', 2, 'option without its value'),
        ]
        for args, name, code, what in refused:
            check_refused(run(quorvel, *args), name, code, what)
    r = run(quorvel, 'frobnicate')
    check(r.returncode != 0 and len(r.stderr.strip().splitlines()) == 1, 'unknown command')

    for f in failures:
        print(f)
    print(f'{len(files)} media files, {len(failures)} failures')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
