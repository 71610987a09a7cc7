#!/usr/bin/env bash
# Builds the release packages into dist/ and checks what they hold, each under one top folder
# quorvel-VERSION/:
#   dist/quorvel-VERSION-windows.zip          x64/ and x86/ (Quorvel.ax, quorvel.exe), include/, docs/ (the
#                                             guides and the manual page), examples/host/, README.txt,
#                                             LICENSE.txt
#   dist/quorvel-VERSION-linux-x86_64.tar.gz  the native install tree (bin/quorvel, lib/quorvel/Quorvel.ax,
#                                             headers, the platform and host libraries, the CMake package,
#                                             share/doc/quorvel/ with the guides and examples/host)
# VERSION is the one in the top CMakeLists.txt. Builds the presets release, mingw and mingw-x86 first
# (quick when the test command has built them already).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
for preset in release mingw-x86 mingw; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[ -n "$version" ] || { echo "package: no project version in build/release" >&2; exit 1; }
mkdir -p dist
rm -f "dist/quorvel-$version-windows.zip" "dist/quorvel-$version-linux-x86_64.tar.gz"
# The x64 build's package configuration takes x86/ from build/mingw-x86 (QUORVEL_X86_BUILD_DIR).
(cd build/mingw && cpack -G ZIP >/dev/null)
(cd build/release && cpack -G TGZ >/dev/null)
ls -l "dist/quorvel-$version-windows.zip" "dist/quorvel-$version-linux-x86_64.tar.gz"

# A file the installed command can read, from the generator the tests use.
sample=$(mktemp -d)
trap 'rm -rf "$sample"' EXIT
python3 scripts/make-sample.py "$sample/sample.mp3" >/dev/null
python3 scripts/check_package.py "$version" dist . "$sample/sample.mp3"
