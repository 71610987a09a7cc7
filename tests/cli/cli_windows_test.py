#!/usr/bin/env python3
"""quorvel.exe under Wine: its arguments arrive as UTF-16 (names no ANSI code page holds open and are
named back as given), its version is the project's and its version block says so, and `filters` flags a
registration whose module was deleted (and none of Wine's own).

  cli_windows_test.py WINE_RUN QUORVEL_EXE MEDIA_DIR VERSION MODULE    (paths as Linux sees them)

MODULE is the Quorvel.ax that the prefix has registered; the stale row registers a copy in its place and
registers MODULE again afterwards (the suite runs alone, so no graph suite sees the copy).

Prints one line per failed check and last "N passed, M failed".
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, report


def check_stale(run, tmp, module):
    win = lambda p: 'Z:' + p.replace('/', '\\')
    cls = '{8718CD29-CD5C-421F-B19A-37DC8FBA5027}'
    copy = os.path.join(tmp, 'stale copy.ax')
    shutil.copy(module, copy)
    try:
        rc, _, err = run('register', '--module', win(copy))
        check('quorvel.exe register a copy of the module', rc == 0, err[-300:])
        rc, out, err = run('filters')
        check("quorvel.exe filters: a whole registration and Wine's own filters are not flagged",
              rc == 0 and cls in out and 'STALE' not in out, f'{rc} {out[-600:]!r} {err[-300:]!r}')
        os.remove(copy)
        rc, out, err = run('filters')
        ours = [l for l in out.splitlines() if cls in l]
        others = [l for l in out.splitlines() if cls not in l and 'STALE' in l]
        check('quorvel.exe filters: the module deleted, its line says so and names the file', rc == 0
              and len(ours) == 1 and 'STALE' in ours[0] and 'no longer exists' in ours[0]
              and win(copy).lower() in ours[0].lower() and not others, f'{rc} {ours!r} {others!r} {err[-300:]!r}')
    finally:
        rc, _, err = run('register', '--module', win(module))
        check('quorvel.exe register the module the prefix had again', rc == 0, err[-300:])


def check_wildcards_and_long_paths(run, tmp, media):
    """Wildcards expand as console programs expand them (sorted, the folder kept, no match left as
    typed); a name of 260 characters or more works in every command, the filter's Load included."""
    win = lambda p: 'Z:' + p.replace('/', '\\')
    song = os.path.join(media, 'mpeg1_l3_cbr128_stereo.mp3')
    wild = os.path.join(tmp, 'wild')
    os.mkdir(wild)
    for name in ('b c.mp3', 'a.mp3', 'x.txt'):
        shutil.copy(song, os.path.join(wild, name))
    rows = [  # (pattern, the files info names, in order)
        ('*.mp3', ['a.mp3', 'b c.mp3']),
        ('?.mp3', ['a.mp3']),
        ('*', ['a.mp3', 'b c.mp3', 'x.txt']),
    ]
    for pattern, names in rows:
        rc, out, err = run('info', '--json', win(os.path.join(wild, pattern)), win(song))
        files = [json.loads(l).get('file') for l in out.splitlines()]
        want = [win(os.path.join(wild, n)) for n in names] + [win(song)]
        check(f'quorvel.exe info {pattern}: the matches, sorted, with their folder', rc == 0 and files == want,
              f'{rc} {files!r} {err[-300:]!r}')
    missing = win(os.path.join(wild, '*.wav'))
    rc, _, err = run('info', missing)
    check('quorvel.exe info *.wav (no match): the argument as typed, exit 1', rc == 1 and missing in err, err[-300:])

    deep = wild
    while len(win(deep)) < 300:
        deep = os.path.join(deep, 'd' * 60)
    os.makedirs(deep)
    long_song = os.path.join(deep, 'song.mp3')
    shutil.copy(song, long_song)
    name = win(long_song)
    rc, out, err = run('info', '--json', name, win(song))
    objs = [json.loads(l) for l in out.splitlines()] if rc == 0 else []
    check(f'quorvel.exe info on a name of {len(name)} characters: analysis and filter',
          len(objs) == 2 and objs[0].get('file') == name and objs[0] == dict(objs[1], file=name),
          f'{rc} {out[:300]!r} {err[-300:]!r}')
    out_name = win(os.path.join(deep, 'out.raw'))
    rc, _, err = run('play', '--quiet', name, '-o', out_name)
    check(f'quorvel.exe play a name of {len(name)} characters -o another', rc == 0 and
          open(os.path.join(deep, 'out.raw'), 'rb').read() == open(song, 'rb').read(), err[-300:])
    rc, out, err = run('seekmap', '--json', name)
    check(f'quorvel.exe seekmap on a name of {len(name)} characters', rc == 0 and out.strip() != '', err[-300:])


def main(argv):
    if len(argv) != 6:
        print(__doc__)
        return 2
    wine_run, exe, media, version, module = argv[1:6]
    # Wine turns the arguments from the locale's encoding into UTF-16.
    env = dict(os.environ, LANG='C.UTF-8', LC_ALL='C.UTF-8')

    def run(*args):
        r = subprocess.run(['bash', wine_run, exe, *args], capture_output=True, timeout=300, env=env)
        return r.returncode, r.stdout.decode('utf-8', 'replace').replace('\r\n', '\n'), r.stderr.decode('utf-8', 'replace')

    rc, out, err = run('--version')
    check('quorvel.exe --version', rc == 0 and out == f'quorvel {version}\n', f'{rc} {out!r} {err[-200:]!r}')
    rc, out, _ = run('info', '--help')
    check('quorvel.exe info --help', rc == 0 and 'usage: quorvel info' in out)

    data = open(exe, 'rb').read()
    utf16 = lambda s: s.encode('utf-16-le')
    check('the version block is there', utf16('VS_VERSION_INFO') in data)
    check('the version block holds the version', utf16(version) in data and utf16('quorvel.exe') in data)

    # Inside the build tree, which Wine shows as drive Z:.
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(exe))) as tmp:
        for name in ('café.mp3', 'ночь ♪.mp3', '日本語.mp3', 'emoji 🎵.mp3'):
            path = os.path.join(tmp, name)
            shutil.copy(os.path.join(media, 'mpeg1_l3_vbr_xing.mp3'), path)
            win = 'Z:' + path.replace('/', '\\')
            rc, out, err = run('info', '--json', win, win)
            objs = [json.loads(l) for l in out.splitlines()] if rc == 0 else []
            check(f'quorvel.exe info {name!r}', len(objs) == 2 and objs[0].get('file') == win and objs[0]['mode'] == 'xing',
                  f'{rc} {out[:200]!r} {err[-300:]!r}')
            out_name = 'Z:' + os.path.join(tmp, 'out ' + name).replace('/', '\\')
            rc, _, err = run('play', '--quiet', win, '-o', out_name)
            copied = os.path.join(tmp, 'out ' + name)
            check(f'quorvel.exe play {name!r} -o a Unicode name', rc == 0 and os.path.exists(copied)
                  and open(copied, 'rb').read() == open(path, 'rb').read(), err[-300:])
        win = lambda p: 'Z:' + p.replace('/', '\\')
        rows = [  # (file, words that must name the cause; None: the system's text, whatever it is)
            (win(os.path.join(tmp, 'missing.mp3')), None),
            (win(tmp), 'is a directory'),
            (win(os.path.join(media, 'not_audio.bin')), 'no MPEG audio stream found'),
        ]
        for path, words in rows:
            for command in (['info'], ['play', '--quiet']):
                rc, out, err = run(*command, path)
                line = err.strip().splitlines()[-1] if err.strip() else ''
                check(f'quorvel.exe {command[0]} {path}: one line naming it and the cause', rc == 1 and path in line
                      and (words in line if words else len(line) > len(path) + 12)
                      and 'cannot open the file (error' not in line, err[-300:])
        # play says what the filter's error object says, through the system's GetErrorInfo.
        for path, words in ((win(os.path.join(media, 'not_audio.bin')), 'no MPEG audio frame pair in the first'),
                            (win(os.path.join(tmp, 'missing.mp3')), 'cannot open the file: ')):
            rc, out, err = run('play', '--quiet', path)
            line = err.strip().splitlines()[-1] if err.strip() else ''
            check(f'quorvel.exe play {path}: the filter\'s sentence', rc == 1 and words in line, err[-300:])
        check_wildcards_and_long_paths(run, tmp, media)
        check_stale(run, tmp, module)
    return report()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
