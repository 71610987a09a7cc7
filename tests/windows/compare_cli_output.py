#!/usr/bin/env python3
"""compare_cli_output.py NATIVE_QUORVEL WINDOWS_QUORVEL_EXE MEDIA_DIR

For every file of the media fixture's manifest, `quorvel.exe info --json` run under Wine prints the same
as the native `quorvel info --json` and ends with the same status (PCM files with their --pcm format).
For the files that hold a stream, so does `play --samples` (every segment, sample time, size and mark),
from the start and from 1.5 s: the Windows build's host, filter and reader on the real file API, threads
and locks against the native ones. The frame walk (`info --frames`) and the seek map (`seekmap`) print the
same too: their times and rates are doubles, and each width of the Windows build must compute the same
doubles as the native build (and so as the other width), on whichever thread computes them. Runs inside
the prefix that scripts/wine-tests.sh prepares."""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

native, windows, media = sys.argv[1:4]
run_windows = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run.sh")
if not os.access(native, os.X_OK):
    sys.exit(f"no native quorvel at {native} (the native release build comes first in the test command)")

with open(os.path.join(media, "manifest.json"), encoding="utf-8") as f:
    rows = json.load(f)["files"]
if not rows:
    sys.exit("the manifest lists no files")


def run(command):
    # Wine's helpers may hold a pipe open after the program ends: read the output from files. The
    # standard error is not compared (it names the file as each side spells it) but is shown when the
    # outputs differ: a failed command says there why it failed.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        rc = subprocess.run(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL).returncode
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", "replace").replace("\r\n", "\n"))
        return rc, texts[0], texts[1]


def compare(args):
    return args, run([native] + args), run([run_windows, windows] + args)


jobs = []
for row in rows:
    pcm = ["--pcm", row["pcm"]] if row.get("pcm") else []
    path = os.path.join(media, row["file"])
    jobs.append(["info", "--json"] + pcm + [path])
    jobs.append(["info", "--json", "--frames"] + pcm + [path])
    if row.get("kind") == "mpeg":
        jobs.append(["seekmap", "--json", path])
    if row.get("kind") in ("mpeg", "pcm"):
        jobs.append(["play", "--samples", "--quiet"] + pcm + [path])
        jobs.append(["play", "--samples", "--quiet", "--start", "1500"] + pcm + [path])

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    for args, want, got in pool.map(compare, jobs):
        if want[:2] != got[:2]:
            failed += 1
            print(f"DIFFERS: quorvel {' '.join(args)}\n  native  (exit {want[0]}): {want[1]!r}\n"
                  f"    stderr: {want[2][-2000:]!r}\n  windows (exit {got[0]}): {got[1]!r}\n"
                  f"    stderr: {got[2][-2000:]!r}")
print(f"{len(rows)} files, {len(jobs)} commands compared, {failed} differ")
sys.exit(1 if failed else 0)
