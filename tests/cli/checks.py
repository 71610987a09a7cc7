"""The CLI suites' record of checks: each suite runs every check, then reports the failed ones and a
count, so one run shows every fault instead of the first."""

checks = []  # (name, ok, detail)


def check(name, ok, detail=''):
    checks.append((name, bool(ok), detail))
    return ok


def report():
    """Prints one line per failed check and last "N passed, M failed"; the exit status for the suite."""
    failed = [c for c in checks if not c[1]]
    for name, _, detail in failed:
        print(f'FAILED {name}: {detail}')
    print(f'{len(checks) - len(failed)} passed, {len(failed)} failed')
    return 1 if failed else 0
