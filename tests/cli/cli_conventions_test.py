#!/usr/bin/env python3
"""What a new user meets first, as tables of (arguments, exit code, what the output must show): help and
version, several files with one missing, an error text for each way a file can fail, Unicode names,
numbers that must be refused, output that cannot be written, and play's summary.

  cli_conventions_test.py QUORVEL MEDIA_DIR VERSION SOURCE_DIR

Prints one line per failed check and last "N passed, M failed".
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from checks import check, report


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


def one_line(text):
    return text.strip() != '' and text.strip().count('\n') == 0


def check_help_and_version(q, version):
    rows = [  # (arguments, exit code, text that stdout must hold)
        (['--version'], 0, f'quorvel {version}\n'),
        (['-V'], 0, f'quorvel {version}\n'),
        (['--help'], 0, 'exit status: 0'),
        (['help'], 0, 'quorvel seekmap'),
        (['help', 'info'], 0, 'usage: quorvel info'),
        (['info', '--help'], 0, '--frames'),
        (['play', '-h'], 0, '--rate R'),
        (['seekmap', '--help'], 0, '-o MAP.svg'),
        (['register', '--help'], 0, 'usage: quorvel register'),
        (['filters', '--help'], 0, 'usage: quorvel filters'),
        (['info', '--', '--help'], 1, ''),  # after "--" it is a file name
        (['help', 'frobnicate'], 2, ''),
        (['frobnicate'], 2, ''),
        ([], 2, ''),
    ]
    for args, code, want in rows:
        r = run([q] + args)
        ok = r.returncode == code and want in r.stdout
        if code != 0:
            ok = ok and r.stderr.strip() != ''
        check(f'quorvel {" ".join(args)}: exit {code}, shows {want!r}', ok, f'exit {r.returncode}: {r.stdout[:200]!r} {r.stderr[:200]!r}')
    for command in ('info', 'play', 'seekmap', 'register', 'unregister', 'filters'):
        r = run([q, command, '--help'])
        check(f'{command} --help states the exit codes', 'exit status' in r.stdout and '2 the command line' in r.stdout)


def check_several_files(q, media, tmp):
    a = os.path.join(media, 'mpeg1_l3_cbr128_stereo.mp3')
    b = os.path.join(media, 'mpeg1_l3_vbr_xing.mp3')
    missing = os.path.join(tmp, 'missing.mp3')
    r = run([q, 'info', '--json', a, missing, b])
    lines = r.stdout.splitlines()
    objs = [json.loads(l) for l in lines]
    check('info --json with one file missing: every file tried, exit 1', r.returncode == 1 and len(objs) == 3, r.stdout)
    if len(objs) == 3:
        check('each object names its file, in order', [o.get('file') for o in objs] == [a, missing, b])
        check('the missing file is an object with an error', set(objs[1]) == {'file', 'error'}
              and 'No such file' in objs[1]['error'], objs[1])
        check('the others keep every key of one file', objs[0]['mode'] == 'cbr' and objs[2]['mode'] == 'xing'
              and 'media_type' in objs[2])
    check('the failure is also one line on stderr', one_line(r.stderr) and missing in r.stderr, r.stderr)
    single = run([q, 'info', '--json', a])
    check('one file alone keeps its object without "file"', 'file' not in json.loads(single.stdout))
    r = run([q, 'info', a, b])
    check('info FILE FILE as text: both, exit 0', r.returncode == 0 and r.stdout.count('file: ') == 2, r.stderr)
    module = os.path.join(os.path.dirname(os.path.realpath(q)), 'Quorvel.ax')
    check('the text says which module served (none registered here: the one beside the command)',
          f'filter from: the module {module}' in r.stdout, r.stdout[-300:])
    r = run([q, 'play', a, b])
    check('play stays one file', r.returncode == 2 and 'one file only' in r.stderr, r.stderr)


def as_nobody(args):
    """The arguments run as an unprivileged user: root reads any file, whatever its mode."""
    if os.geteuid() != 0:
        return args
    return ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'] + args


def staged_for_nobody(q, media, tmp):
    """The command with its module, and the media the rows name, where the unprivileged user reaches them:
    the checkout may lie below a folder only its owner can enter (a mktemp -d, say). Returns the command,
    the media folder and the environment to run them with."""
    if os.geteuid() != 0:
        return q, media, None
    tool = os.path.join(tmp, 'tool')
    staged_media = os.path.join(tmp, 'media')
    os.mkdir(tool)
    os.mkdir(staged_media)
    for path in (os.path.realpath(q), os.path.join(os.path.dirname(os.path.realpath(q)), 'Quorvel.ax')):
        shutil.copy(path, tool)
    for name in ('not_audio.bin', 'mpeg1_l3_cbr128_stereo.mp3'):
        shutil.copy(os.path.join(media, name), staged_media)
    for folder in (tool, staged_media):
        os.chmod(folder, 0o755)
    # The store the tests name lies in the build tree too; a missing one of its own is the same empty store.
    env = dict(os.environ, QUORVEL_REGISTRY=os.path.join(tmp, 'unregistered-store'))
    return os.path.join(tool, os.path.basename(q)), staged_media, env


def check_error_texts(q, media, tmp):
    unreadable = os.path.join(tmp, 'unreadable.mp3')
    shutil.copy(os.path.join(media, 'mpeg1_l3_cbr128_stereo.mp3'), unreadable)
    os.chmod(unreadable, 0)
    os.chmod(tmp, 0o755)
    q, media, env = staged_for_nobody(q, media, tmp)
    not_audio = os.path.join(media, 'not_audio.bin')
    missing = os.path.join(tmp, 'missing.mp3')
    song = os.path.join(media, 'mpeg1_l3_cbr128_stereo.mp3')
    rows = [  # (command, file named, words that must name the cause)
        (['info', missing], missing, 'No such file'),
        (['info', '--json', missing], missing, 'No such file'),
        (['play', '--quiet', missing], missing, 'No such file'),
        (['info', os.path.join(tmp, 'no-dir', 'x.mp3')], 'x.mp3', 'No such'),
        (['info', tmp], tmp, 'is a directory'),
        (['play', '--quiet', tmp], tmp, 'is a directory'),
        (['info', unreadable], unreadable, 'Access denied'),
        (['play', '--quiet', unreadable], unreadable, 'Access denied'),
        (['info', not_audio], not_audio, 'no MPEG audio stream found'),
        (['play', '--quiet', not_audio], not_audio, 'no MPEG audio stream found'),
        # play says what the filter's error object says: its Load's own sentence.
        (['play', '--quiet', not_audio], not_audio, 'no MPEG audio frame pair in the first'),
        (['play', '--quiet', missing], missing, 'cannot open the file: No such file'),
        (['seekmap', not_audio], not_audio, 'no MPEG audio stream found'),
        (['info', ''], '', 'no file name'),
        (['info', '--module', '/bin/ls', song], '/bin/ls', 'Not a module that can be loaded'),
        (['info', '--module', os.path.join(tmp, 'none.ax'), song], 'none.ax', 'cannot be found'),
    ]
    for args, name, words in rows:
        r = run(as_nobody([q] + args), env=env)
        check(f'{" ".join(args)}: one line naming {name!r} and saying {words!r}',
              r.returncode == 1 and one_line(r.stderr) and name in r.stderr and words in r.stderr and r.stdout == '',
              f'exit {r.returncode}: {r.stderr!r}')


def check_unicode_names(q, media, tmp):
    for name in ('café.mp3', 'ночь ♪.mp3', '日本語 音楽.mp3', 'emoji 🎵.mp3'):
        path = os.path.join(tmp, name)
        shutil.copy(os.path.join(media, 'mpeg1_l3_vbr_xing.mp3'), path)
        r = run([q, 'info', '--json', path, path])
        objs = [json.loads(l) for l in r.stdout.splitlines()] if r.returncode == 0 else []
        check(f'info reads {name!r} and names it as given', len(objs) == 2 and objs[0]['file'] == path
              and objs[0]['mode'] == 'xing', r.stderr)
        out = os.path.join(tmp, 'out ' + name)
        r = run([q, 'play', '--quiet', path, '-o', out])
        check(f'play {name!r} -o {out!r}', r.returncode == 0 and open(out, 'rb').read() == open(path, 'rb').read(),
              r.stderr)


def check_numbers(q, media):
    song = os.path.join(media, 'mpeg1_l3_cbr128_stereo.mp3')
    rows = [  # (options, exit code, rule)
        (['--start', '922337203685478'], 2, 'a start whose 100 ns time would wrap is refused'),
        (['--start', '99999999999999999999999'], 2, 'more digits than 64 bits hold'),
        (['--start', '922337203685477'], 0, 'the largest start is held past the end'),
        (['--stop', '922337203685477'], 0, 'the largest stop'),
        (['--start', '-1'], 2, 'negative'),
        (['--stop', '-1'], 2, 'negative stop'),
        (['--start', '1.5'], 2, 'not whole'),
        (['--start', '10s'], 2, 'not a number'),
        (['--start', ''], 2, 'empty'),
        (['--start', '9000', '--stop', '2000'], 2, 'a stop before the start'),
        (['--start', '2000', '--stop', '2000'], 0, 'a stop at the start: nothing to play, no error'),
        (['--rate', '1e999'], 2, 'an infinite rate'),
        (['--rate', 'nan'], 2, 'not a number'),
        (['--rate', ' 2'], 2, 'leading space'),
    ]
    for options, code, rule in rows:
        r = run([q, 'play', '--quiet', song] + options)
        check(f'play {" ".join(options)}: exit {code} ({rule})', r.returncode == code
              and (code == 0 or one_line(r.stderr)), f'exit {r.returncode}: {r.stderr!r}')


def check_outputs(q, media, tmp):
    song = os.path.join(media, 'mpeg1_l3_cbr128_stereo.mp3')
    copy = os.path.join(tmp, 'input.mp3')
    shutil.copy(song, copy)
    link = os.path.join(tmp, 'link.mp3')
    os.symlink(copy, link)
    hard = os.path.join(tmp, 'hard.mp3')
    os.link(copy, hard)
    size = os.path.getsize(copy)
    full = open('/dev/full', 'wb')
    rows = [  # (arguments, where stdout goes, exit code, rule)
        (['info', '--json', song], full, 1, 'info --json into a full device'),
        (['info', song], full, 1, 'info into a full device'),
        (['info', '--frames', '--json', song, song], full, 1, 'several files into a full device'),
        (['play', '--quiet', '--samples', song], full, 1, '--samples into a full device'),
        (['play', '--quiet', '-o', '-', song], full, 1, 'the stream into a full device'),
        (['seekmap', '--json', song], full, 1, 'seekmap --json into a full device'),
        (['--version'], full, 1, 'the version into a full device'),
        (['play', '--quiet', '-o', '/dev/full', song], None, 1, '-o a full device'),
        (['play', '--quiet', copy, '-o', copy], None, 2, 'the output is the input'),
        (['play', '--quiet', copy, '-o', link], None, 2, 'the output is a link to the input'),
        (['play', '--quiet', link, '-o', hard], None, 2, 'the output is another name of the input'),
        (['seekmap', copy, '-o', link], None, 2, 'the picture would overwrite the input'),
    ]
    for args, stdout, code, rule in rows:
        r = subprocess.run([q] + args, stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        check(f'{rule}: exit {code} with a message', r.returncode == code and one_line(r.stderr), f'exit {r.returncode}: {r.stderr!r}')
    check('the input is never truncated', os.path.getsize(copy) == size, os.path.getsize(copy))
    full.close()
    # A closed standard output.
    for args in (['info', '--json', song], ['play', '--quiet', '--samples', song]):
        r = subprocess.run([q] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120,
                           preexec_fn=lambda: os.close(1))
        check(f'{args[0]} into a closed standard output: exit 1 with a message', r.returncode == 1 and
              'standard output' in r.stderr, f'exit {r.returncode}: {r.stderr!r}')
    # Too few descriptors for the streaming thread to reopen the file: a failure, said so. A sanitizer's
    # runtime needs descriptors of its own to check a call, so that build cannot run this row.
    if b'__asan_init' in open(q, 'rb').read():
        return
    out = os.path.join(tmp, 'out.bin')
    r = subprocess.run(['sh', '-c', f'ulimit -n 4; exec "$0" play "$1" -o "$2"', q, song, out], capture_output=True,
                       text=True, timeout=120)
    check('play that delivers nothing because the file could not be reopened fails, naming why', r.returncode == 1
          and 'cannot open the file again' in r.stderr and 'Too many files' in r.stderr and one_line(r.stderr),
          f'exit {r.returncode}: {r.stderr!r}')


def check_summary(q, media):
    song = os.path.join(media, 'mpeg1_l3_cbr128_stereo.mp3')
    r = run([q, 'play', '--samples', song])
    events = [json.loads(l) for l in r.stdout.splitlines()]
    with_data = [e for e in events if e.get('bytes', 0) > 0]
    m = re.search(r': (\d+) samples, (\d+) bytes', r.stderr)
    check('the summary counts the samples with data', m and int(m.group(1)) == len(with_data)
          and int(m.group(2)) == sum(e['bytes'] for e in with_data), f'{r.stderr!r} vs {len(with_data)}')
    r = run([q, 'play', song, '--start', '9000'])
    check('a start past the end says so', r.returncode == 0 and 'past the end' in r.stderr and ': 0 samples' in r.stderr,
          r.stderr)
    r = run([q, 'play', song, '--start', '1000'])
    check('a start inside the stream does not', r.returncode == 0 and 'past the end' not in r.stderr, r.stderr)


def check_docs(q, source):
    """Every option the help shows is in the reference, the man page and the completion."""
    reference = open(os.path.join(source, 'docs', 'cli.md'), encoding='utf-8').read()
    man = open(os.path.join(source, 'docs', 'man', 'quorvel.1'), encoding='utf-8').read().replace('\\-', '-')
    completion = os.path.join(source, 'tools', 'quorvel', 'completion', 'quorvel')
    for command in ('info', 'play', 'seekmap', 'register', 'unregister', 'filters'):
        usage = run([q, command, '--help']).stdout.splitlines()
        options = sorted(set(re.findall(r'(?<![\w-])(--[a-z]+(?:-[a-z]+)*|-o)\b', ' '.join(l for l in usage if 'usage' in l or l.startswith('  ')))))
        check(f'docs/cli.md has a section on {command}', f'`quorvel {command}' in reference)
        check(f'the man page has {command}', f'.B {command}' in man or f'{command}' in man)
        for option in options:
            check(f'{command} {option}: in docs/cli.md and the man page', f'`{option}' in reference and option in man)
        # What bash offers after "quorvel COMMAND -".
        script = f'source "{completion}"; COMP_WORDS=(quorvel {command} -); COMP_CWORD=2; _quorvel; echo "${{COMPREPLY[@]}}"'
        offered = subprocess.run(['bash', '-c', script], capture_output=True, text=True).stdout.split()
        check(f'completion offers every option of {command}', set(options) <= set(offered), f'{options} vs {offered}')
    script = f'source "{completion}"; COMP_WORDS=(quorvel s); COMP_CWORD=1; _quorvel; echo "${{COMPREPLY[@]}}"'
    check('completion offers the commands', subprocess.run(['bash', '-c', script], capture_output=True,
                                                         text=True).stdout.split() == ['seekmap'])
    for word in ('QUORVEL_REGISTRY', 'Exit status', '| 2 |'):
        check(f'docs/cli.md states {word!r}', word in reference)


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    q, media, version, source = argv[1:5]
    check_docs(q, source)
    with tempfile.TemporaryDirectory() as tmp:
        check_help_and_version(q, version)
        check_several_files(q, media, tmp)
        check_error_texts(q, media, tmp)
        check_unicode_names(q, media, tmp)
        check_numbers(q, media)
        check_outputs(q, media, tmp)
        check_summary(q, media)
    return report()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
