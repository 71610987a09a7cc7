#!/usr/bin/env python3
"""Faults injected from outside into the system calls of a whole `quorvel play`, with strace's -e inject
(and a descriptor limit): the command must exit 1 and name the cause, and what it wrote must be the
stream up to where it broke; a play that no fault reaches must be whole and exit 0.

  strace_faults_test.py QUORVEL MEDIA_DIR [--sanitized]

--sanitized: QUORVEL is a sanitizer build. Its leak check cannot run in a traced process, so it is off
there; and the descriptor-limit row is left out, saying so, because the sanitizer's own memory checks open
a pipe and fail for want of a descriptor before the play's reopen does.

strace counts the calls of each thread apart (when=N is the thread's N-th call), so the streaming
thread's reads are counted from its own first one: the re-read of the first frame, then one read per
8192-byte sample. Exits 77 (skipped) with "NOT RUN: strace missing" where strace is not installed.
"""
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

failures = []


def check(name, ok, detail=''):
    print(('ok   ' if ok else 'FAIL ') + name + ('' if ok else f'\n     {detail}'))
    if not ok:
        failures.append(name)


def one_line(text):
    return text.count('\n') == 1 and text.endswith('\n')


def traced_env():
    """The environment of a traced play: a sanitizer's leak check cannot work under ptrace."""
    env = dict(os.environ)
    env['ASAN_OPTIONS'] = (env.get('ASAN_OPTIONS', '') + ':detect_leaks=0').lstrip(':')
    return env


class Play:
    def __init__(self, q, tmp):
        self.q, self.tmp = q, tmp
        self.out = os.path.join(tmp, 'out.bin')

    def command(self, f, extra):
        return [self.q, 'play', '--quiet', f, '-o', self.out] + extra

    def result(self, proc_result):
        data = open(self.out, 'rb').read() if os.path.exists(self.out) else None
        return proc_result.returncode, proc_result.stderr, data

    def run(self, f, extra=(), strace=(), limit_fds=None):
        if os.path.exists(self.out):
            os.remove(self.out)
        prefix = ['strace', '-f', '-qq', '-o', os.devnull, '-P', f] + list(strace) if strace else []
        preexec = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit_fds, limit_fds))) if limit_fds else None
        r = subprocess.run(prefix + self.command(f, list(extra)), capture_output=True, text=True, timeout=120,
                           preexec_fn=preexec, env=traced_env() if strace else None)
        return self.result(r)

    def run_while(self, f, strace, act, log):
        """Runs the play under strace logging to `log` and calls act(log) while it runs."""
        if os.path.exists(self.out):
            os.remove(self.out)
        p = subprocess.Popen(['strace', '-f', '-qq', '-o', log, '-P', f] + list(strace) + self.command(f, []),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=traced_env())
        try:
            act(log)
            out, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        return p.returncode, err, (open(self.out, 'rb').read() if os.path.exists(self.out) else None)


def log_lines(log):
    try:
        return [l.split(None, 1) for l in open(log).read().splitlines() if l.strip()]
    except FileNotFoundError:
        return []


def wait_for(predicate, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    check(f'waited for {what}', False, 'it never came')
    return False


def first_frame(q, f):
    r = subprocess.run([q, 'info', '--json', f], capture_output=True, text=True, timeout=60)
    return json.loads(r.stdout)['first_frame_offset']


def main(argv):
    if shutil.which('strace') is None:
        print('NOT RUN: strace missing (scripts/install-deps.sh installs it)')
        return 77
    q, media = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    sanitized = '--sanitized' in argv[3:]
    cbr = os.path.join(media, 'mpeg1_l3_cbr128_id3.mp3')
    vbr = os.path.join(media, 'mpeg1_l3_vbr_xing.mp3')
    pcm = os.path.join(media, 'pcm_44k_stereo_16.raw')
    other = os.path.join(media, 'mpeg2_l3_22k_mono.mp3')
    with tempfile.TemporaryDirectory() as tmp:
        play = Play(q, tmp)
        streams = {}
        for f, extra in ((cbr, []), (vbr, []), (pcm, ['--pcm', '44100:2:16'])):
            rc, err, data = play.run(f, extra)
            check(f'{os.path.basename(f)} plays whole without a fault', rc == 0 and data, err)
            streams[f] = (data or b'', 0 if extra else first_frame(q, f), extra)

        # A read of the streaming thread fails: the stream up to that read, exit 1, the byte and the cause.
        # MPEG: read 1 is the first frame's re-read, so read 4 fails after two samples; PCM: after three.
        rows = [  # (file, errno, words of the system's reason)
            (cbr, 'EIO', 'The device cannot be read'),
            (cbr, 'ENOMEM', 'Not enough memory'),
            (cbr, 'ESTALE', 'The device cannot be read'),
            (vbr, 'EIO', 'The device cannot be read'),
            (pcm, 'EIO', 'The device cannot be read'),
            (pcm, 'ENOMEM', 'Not enough memory'),
        ]
        for f, errno_name, words in rows:
            data, first, extra = streams[f]
            rc, err, got = play.run(f, extra, ['-e', 'trace=pread64', '-e', f'inject=pread64:error={errno_name}:when=4'])
            m = re.search(r'read failed at byte (\d+): ', err)
            name = f'{os.path.basename(f)}: the streaming thread\'s 4th pread64 fails with {errno_name}'
            check(name + ': exit 1, one line with the byte and the cause',
                  rc == 1 and one_line(err) and m is not None and words in err, err)
            if m is None or got is None:
                continue
            at = int(m.group(1))
            check(name + ': the output is the stream up to that byte', 0 < len(got) < len(data)
                  and got == data[:len(got)] and at == first + len(got), f'{len(got)} bytes, byte {at}, first {first}')
        rc, err, got = play.run(cbr, (), ['-e', 'trace=pread64', '-e', 'inject=pread64:error=EIO:when=1000'])
        check('a fault that no read reaches: whole, exit 0', rc == 0 and got == streams[cbr][0], err)

        # Load's own calls fail: the filter's sentence (its COM error object), exit 1, nothing written.
        for strace, words in (
                (['-e', 'trace=pread64', '-e', 'inject=pread64:error=EIO:when=1'],
                 'read error at byte 0: The device cannot be read'),
                (['-e', 'trace=pread64', '-e', 'inject=pread64:error=EIO:when=2'], 'read error at byte '),
                (['-e', 'trace=openat', '-e', 'inject=openat:error=EMFILE:when=1'],
                 'cannot open the file: Too many files are open'),
        ):
            rc, err, got = play.run(cbr, (), strace)
            check(f'Load meets {strace[-1]}: exit 1 with "{words}"', rc == 1 and one_line(err) and words in err
                  and not got, err)

        # The streaming thread cannot open the file again: the smallest descriptor limit at which the play
        # works, less one, leaves the worker's reopen without a descriptor (Load's is closed by then).
        works = None if sanitized else next((n for n in range(4, 64) if play.run(cbr, limit_fds=n)[0] == 0), None)
        if sanitized:
            print('NOT RUN in a sanitizer build: the reopen without a descriptor (the sanitizer needs descriptors'
                  ' of its own at that limit); the release build runs it')
        else:
            check('some descriptor limit lets the play work', works is not None)
        if works is not None:
            rc, err, got = play.run(cbr, limit_fds=works - 1)
            check(f'one descriptor fewer ({works - 1}): the reopen fails, exit 1, named, nothing delivered',
                  rc == 1 and one_line(err) and 'cannot open the file again to stream it: Too many files are open' in err
                  and not got, err)

        # The file cut short while the streaming thread reads it (each read of the file slowed by 150 ms).
        victim = os.path.join(tmp, 'victim.mp3')
        shutil.copy(cbr, victim)
        data, first, _ = streams[cbr]
        cut = 45000
        log = os.path.join(tmp, 'cut.log')

        def cut_after_two_worker_reads(log):
            def worker_reads():
                lines = log_lines(log)
                return bool(lines) and sum(1 for pid, _ in lines if pid != lines[0][0]) >= 2
            if wait_for(worker_reads, 'the streaming thread\'s reads'):
                os.truncate(victim, cut)
        rc, err, got = play.run_while(victim, ['-e', 'trace=pread64', '-e', 'inject=pread64:delay_enter=150000'],
                                      cut_after_two_worker_reads, log)
        check('the file cut short during the play: exit 1, "the file changed during the play"',
              rc == 1 and one_line(err) and 'the file changed during the play' in err, err)
        check('... and the output is the stream up to the cut', got is not None and got == data[:cut - first],
              f'{len(got) if got is not None else None} bytes')

        # Another file put in the loaded one's place before the streaming thread opens it (each thread's
        # first open of the name waits 1.5 s): nothing of the other file plays.
        shutil.copy(cbr, victim)
        log = os.path.join(tmp, 'replace.log')

        def replace_after_load(log):
            # Load's open (delayed) and the tags' open have returned: the streaming thread's open is next.
            if wait_for(lambda: sum(1 for _, call in log_lines(log) if call.startswith('openat')) >= 2,
                        'Load\'s opens'):
                time.sleep(0.3)
                staged = os.path.join(tmp, 'staged.mp3')
                shutil.copy(other, staged)
                os.replace(staged, victim)
        rc, err, got = play.run_while(victim, ['-e', 'trace=openat', '-e', 'inject=openat:delay_enter=1500000:when=1'],
                                      replace_after_load, log)
        check('another file in its place before the reopen: exit 1, "the file changed during the play", nothing played',
              rc == 1 and one_line(err) and 'the file changed during the play' in err and not got, err)

    print(f'{len(failures)} failed' if failures else 'all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
