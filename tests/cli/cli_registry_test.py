#!/usr/bin/env python3
"""`quorvel register`, `unregister` and `filters` against registrations gone stale and damaged stores.

  cli_registry_test.py QUORVEL

Each run points QUORVEL_REGISTRY at a store of its own in a temporary folder:
  - a registration whose module file was deleted, or whose class has no module key left, is listed by
    `filters` with the reason on its line; a whole one is listed without it;
  - against every kind of damaged store each registry command exits 1 with one line that names the
    store's path and what is wrong with it (not only the code's words), in bounded time, and leaves the
    store as it was;
  - every other failure of these commands is one line too, `quorvel: WHAT: WHY`, with its exit code.
Prints one line per failed check and last "N passed, M failed".
"""
import os, shutil, subprocess, sys, tempfile

from checks import check, report

CLASS = '{8718CD29-CD5C-421F-B19A-37DC8FBA5027}'

def run(q, store, *args):
    env = dict(os.environ, QUORVEL_REGISTRY=store)
    return subprocess.run([q, *args], capture_output=True, timeout=60, env=env)

def sealed(body):
    """The store's text with its end line: the 64-bit FNV-1a hash of every byte before it."""
    h = 0xCBF29CE484222325
    for c in body.encode():
        h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return body + f'end {h:016x}\n'

def unsealed(text):
    return text[:text.rindex('end ')]

def without_key(text, key):
    """The store less one key line and the value lines under it, sealed again."""
    out, skipping = [], False
    for line in unsealed(text).splitlines(keepends=True):
        if line.startswith('key :'):
            skipping = line.rstrip('\n') == 'key :' + key
        if not skipping:
            out.append(line)
    return sealed(''.join(out))

def check_stale(q, tmp):
    store = os.path.join(tmp, 'stale-store')
    module = os.path.join(tmp, 'copy.ax')
    shutil.copy(os.path.join(os.path.dirname(q), 'Quorvel.ax'), module)
    r = run(q, store, 'register', '--module', module)
    check('register a copy of the module', r.returncode == 0, r.stderr.decode())
    r = run(q, store, 'filters')
    out = r.stdout.decode()
    check('a whole registration is listed without a flag', r.returncode == 0 and CLASS in out
          and 'STALE' not in out, out)
    os.remove(module)
    r = run(q, store, 'filters')
    lines = r.stdout.decode().splitlines()
    check('the module deleted: its line says so and names the file', r.returncode == 0 and len(lines) == 1
          and CLASS in lines[0] and 'STALE' in lines[0] and 'no longer exists' in lines[0] and module in lines[0],
          lines)
    text = open(store).read()
    open(store, 'w').write(without_key(text, f'CLSID\\{CLASS}\\InprocServer32'))
    r = run(q, store, 'filters')
    lines = r.stdout.decode().splitlines()
    check('the class left without its module key: its line says so', r.returncode == 0 and len(lines) == 1
          and 'STALE' in lines[0] and 'no module is registered for its class' in lines[0], lines)
    r = run(q, store, 'unregister', '--module', os.path.join(os.path.dirname(q), 'Quorvel.ax'))
    check('a stale registration unregisters', r.returncode == 0, r.stderr.decode())
    r = run(q, store, 'filters')
    check('and is gone', r.returncode == 0 and r.stdout.strip() == b'', r.stdout)

HEALTHY = sealed('quorvel-registry 1\nkey :CLSID\nkey :CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\n'
                 'value : 1 :Vexlan%20File%20Reader%20Filter\n')

def write(text):
    return lambda p: open(p, 'w').write(text)

def chain(depth):
    return sealed('quorvel-registry 1\nkey :' + '\\'.join(['k'] * depth) + '\n')

# (rule, how the store is made, words the message holds besides the store's path)
DAMAGED = [
    ('one byte altered: the checksum gives it away', write(HEALTHY.replace('Vexlan', 'Wexlan')),
     'checksum does not match'),
    ('cut short by a crash or a full disk', write(HEALTHY[:len(HEALTHY) // 2]), 'cut short'),
    ('a directory where the store should be', os.mkdir, 'is a directory'),
    ('a FIFO where the store should be: refused, never waited on', os.mkfifo, 'is a FIFO'),
    ('30,000 nested keys with a valid checksum', write(chain(30000)), 'nests keys deeper than 512 levels'),
    ('a key whose parent is not listed', write(sealed('quorvel-registry 1\nkey :a\\b\\c\n')), 'parent is missing'),
    ('not a store at all', write(sealed('some other file\n')), 'not a registry store'),
]

COMMANDS = [['register'], ['register', '--default-source'], ['unregister'], ['unregister', '--default-source'],
            ['filters']]

def check_damaged(q, tmp):
    for n, (rule, make, words) in enumerate(DAMAGED):
        store = os.path.join(tmp, f'damaged{n}')
        make(store)
        regular = os.path.isfile(store)
        before = open(store, 'rb').read() if regular else None
        for args in COMMANDS:
            try:
                r = run(q, store, *args)
            except subprocess.TimeoutExpired:
                check(f'{rule}: {" ".join(args)} ends', False, 'no answer within 60 s')
                continue
            err = r.stderr.decode()
            check(f'{rule}: {" ".join(args)} fails with one line naming the store and the cause',
                  r.returncode == 1 and err.strip().count('\n') == 0 and f'registry store {store}: ' in err
                  and words in err and r.stdout == b'', (r.returncode, err, r.stdout))
        check(f'{rule}: the store is left as it was', os.path.isfile(store) == regular
              and (not regular or open(store, 'rb').read() == before))

def check_one_line_failures(q, tmp):
    store = os.path.join(tmp, 'plain-store')
    text = os.path.join(tmp, 'not-a-module.ax')
    with open(text, 'w') as f:
        f.write('text\n')
    # (arguments, exit code, how the line begins, words it holds)
    cases = [
        (['register', '--bogus'], 2, 'quorvel: register: ', 'unexpected argument --bogus (usage: quorvel register'),
        (['unregister', '--module'], 2, 'quorvel: unregister: ', 'unexpected argument --module (usage:'),
        (['filters', '--json'], 2, 'quorvel: filters: ', 'unexpected argument --json (usage: quorvel filters)'),
        (['register', '--module', os.path.join(tmp, 'none.ax')], 1, 'quorvel: register: ', 'none.ax'),
        (['register', '--module', text], 1, 'quorvel: register: ', 'not-a-module.ax'),
        (['register', '--module', '/dev/null/x.ax', '--default-source'], 1, 'quorvel: register: ', 'x.ax'),
    ]
    for args, code, start, words in cases:
        r = run(q, store, *args)
        err = r.stderr.decode()
        check(f'{" ".join(args)}: one line "{start}...", exit {code}',
              r.returncode == code and err.startswith(start) and err.count('\n') == 1 and words in err
              and r.stdout == b'', (r.returncode, err, r.stdout))
    check('no failure above made a store', not os.path.exists(store))

def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    q = argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        check_stale(q, tmp)
        check_damaged(q, tmp)
        check_one_line_failures(q, tmp)
    return report()

if __name__ == '__main__':
    sys.exit(main(sys.argv))
