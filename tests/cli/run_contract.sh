#!/usr/bin/env bash
# run_contract.sh CHECKER QUORVEL MEDIA_DIR — the shared JSON contract checker over every generated file:
# the MPEG files as they are, each PCM file with its format from the manifest.
set -euo pipefail
checker=$1 quorvel=$2 media=$3
# No checker beside this checkout: say so and let CTest count the test as skipped (77), not passed.
if [ ! -f "$checker" ]; then
  echo "no $checker (set QUORVEL_CLI_CONTRACT): the contract was not checked" >&2
  exit 77
fi
mapfile -t mpeg < <(python3 -c 'import json,sys,os; m=json.load(open(sys.argv[1]+"/manifest.json"))
for f in m["files"]:
    if f["kind"] != "pcm": print(os.path.join(sys.argv[1], f["file"]))' "$media")
python3 "$checker" "$quorvel" "${mpeg[@]}"
python3 -c 'import json,sys,os; m=json.load(open(sys.argv[1]+"/manifest.json"))
for f in m["files"]:
    if f["kind"] == "pcm": print(f["pcm"], os.path.join(sys.argv[1], f["file"]))' "$media" |
while read -r pcm_format file; do
  python3 "$checker" "$quorvel" --pcm "$pcm_format" "$file"
done
