#!/usr/bin/env bash
# The main job on a bundled sample: builds the native release and plays a sample file that the project's
# own generator makes (a short MPEG-1 Layer III stream behind an ID3v2 tag) through the filter.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quorvel Quorvel
mkdir -p build/sample
python3 scripts/make-sample.py build/sample/sample.mp3
build/release/tools/quorvel/quorvel info build/sample/sample.mp3
build/release/tools/quorvel/quorvel play build/sample/sample.mp3
