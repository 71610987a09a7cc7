#!/usr/bin/env python3
"""compare_info_json.py NATIVE_QUORVEL WINDOWS_QUORVEL_EXE MEDIA_DIR

For every file of the media fixture's manifest, `quorvel.exe info --json` run under Wine prints the same
as the native `quorvel info --json` and ends with the same status (PCM files with their --pcm format).
Runs inside the prefix that scripts/wine-tests.sh prepares."""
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
    # Wine's helpers may hold a pipe open after the program ends: read the output from a file.
    with tempfile.TemporaryFile() as out:
        rc = subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL).returncode
        out.seek(0)
        return rc, out.read().decode("utf-8", "replace").replace("\r\n", "\n")


failed = 0
for row in rows:
    args = ["info", "--json"]
    if row.get("pcm"):
        args += ["--pcm", row["pcm"]]
    args.append(os.path.join(media, row["file"]))
    want = run([native] + args)
    got = run([run_windows, windows] + args)
    if want != got:
        failed += 1
        print(f"DIFFERS: {row['file']}\n  native  (exit {want[0]}): {want[1]!r}\n  windows (exit {got[0]}): {got[1]!r}")
print(f"{len(rows)} files compared, {failed} differ")
sys.exit(1 if failed else 0)
