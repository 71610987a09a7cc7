#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test tools this machine lacks. Safe to run again.
#   scripts/install-deps.sh           everything the test command needs
#   scripts/install-deps.sh --build   only what the native release build needs
set -euo pipefail

need=()
add_i386=
have() { command -v "$1" >/dev/null 2>&1; }
pkg_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
have python3 || need+=(python3)
pkg_installed googletest || need+=(googletest)
pkg_installed libgtest-dev || need+=(libgtest-dev)
pkg_installed libbenchmark-dev || need+=(libbenchmark-dev)
# --build: only what the native release build needs (the README's main job); the rest is for the tests.
if [ "${1:-}" != "--build" ]; then
have clang++ || need+=(clang)
pkg_installed libclang-rt-14-dev || need+=(libclang-rt-14-dev)
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64)
have i686-w64-mingw32-g++-posix || need+=(g++-mingw-w64-i686)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
have wine || need+=(wine)
# The 32-bit Windows suites run in 32-bit Wine, which comes from the i386 side of the archive.
if [ ! -x /usr/lib/wine/wine ]; then
  need+=(wine32:i386)
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
fi
have lame || need+=(lame)
have ffmpeg || need+=(ffmpeg)
have mpg123 || need+=(mpg123)
[ -x /usr/bin/time ] || need+=(time)
# The reliability suite injects faults into system calls from outside.
have strace || need+=(strace)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  [ -n "${add_i386:-}" ] && $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
