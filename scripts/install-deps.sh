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
# Where the kernel refuses i386 programs, the 32-bit loader runs through qemu-user (registered below),
# and scripts/wine-env.sh builds a small 32-bit preload for it with gcc -m32.
pkg_installed qemu-user-static || need+=(qemu-user-static)
pkg_installed gcc-multilib || need+=(gcc-multilib)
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

# i386 programs through qemu-user, only where the kernel cannot run them itself (ENOEXEC) and we may
# register a handler (root). A handler in binfmt_misc comes before the kernel's own loader, so on a kernel
# that runs 32-bit code nothing is registered. Idempotent: an enabled qemu-i386 entry is left as it is.
i386_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc probe=/lib/ld-linux.so.2 said
  [ "${1:-}" != "--build" ] || return 0
  [ -x "$probe" ] && [ -x /usr/bin/qemu-i386-static ] || return 0
  [ "$(id -u)" -eq 0 ] || return 0
  if [ ! -e "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null ||
      { echo "install-deps: cannot mount binfmt_misc; 32-bit Windows programs will not run here" >&2; return 0; }
  fi
  [ "$(head -n 1 "$dir/qemu-i386" 2>/dev/null)" = enabled ] && return 0
  # With no enabled entry, the kernel itself answers.
  said=$("$probe" --help 2>&1 </dev/null) && return 0
  case $said in *"Exec format error"*|*"cannot execute binary file"*) ;; *) return 0 ;; esac
  if [ -e "$dir/qemu-i386" ]; then
    echo "this kernel refuses i386 programs: enabling binfmt_misc's qemu-i386 entry"
    echo 1 >"$dir/qemu-i386"
    return 0
  fi
  echo "this kernel refuses i386 programs: registering qemu-user for them in binfmt_misc"
  # ELF, 32-bit, little-endian, version 1, any OS ABI; executable or shared object; machine i386.
  # F: the interpreter is opened now, so that it is found from any mount namespace or chroot.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    >"$dir/register"
}
i386_binfmt "$@"
