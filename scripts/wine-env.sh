# Sourced by the scripts that run Windows programs of the cross build: a private, headless Wine prefix.
#
#   wine_env_up [x64|x86]
#                    creates the prefix in a fresh temporary folder, exports what Wine needs and starts a
#                    persistent wineserver, so that each program starts in a fraction of a second; x64
#                    (the default) is a 64-bit Wine, x86 a 32-bit one (a prefix of 32-bit Windows)
#   wine_env_down    stops that server and removes the folder
#   wine_mode ARCH   prints how this machine runs that Wine: native, emulated or cannot (see below)
#   wine_runs ARCH   status 0 unless that mode is "cannot"
#
# Nothing outside the temporary folder is touched: HOME points into it as well, with an ALSA
# configuration whose default device is the null device, so that a graph with an audio renderer plays
# without a sound card.
#
# Emulated 32-bit Wine. Some kernels (virtual machines built without 32-bit support, or with it switched
# off) refuse every i386 program with ENOEXEC. scripts/install-deps.sh then registers qemu-user for i386
# programs in binfmt_misc, and the 32-bit loader (32-bit prefixes, and 32-bit programs in a 64-bit prefix)
# runs emulated. wine_env_up then preloads scripts/wine-qemu-i386.c into the 32-bit processes (built here
# with gcc -m32; see there why) and serves the prefix from the 64-bit wineserver, as Debian's own wineserver
# wrapper does. wine_env_up exports QUORVEL_WINE_MODE, the mode of the prefix's own programs.

QUORVEL_WINE64=${QUORVEL_WINE64:-/usr/lib/wine/wine64}
QUORVEL_WINESERVER64=${QUORVEL_WINESERVER64:-/usr/lib/wine/wineserver64}
QUORVEL_WINE32=${QUORVEL_WINE32:-/usr/lib/wine/wine}
QUORVEL_WINESERVER32=${QUORVEL_WINESERVER32:-/usr/lib/wine/wineserver32}

# Whether binfmt_misc hands i386 ELF programs to qemu-user. A registered handler comes before the kernel's
# own ELF loader, so while it is enabled every i386 program runs emulated, whatever the kernel could do.
wine_i386_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc entry
  [ "$(cat "$dir/status" 2>/dev/null)" = enabled ] || return 1
  for entry in "$dir"/*; do
    case ${entry##*/} in status|register) continue ;; esac
    [ "$(head -n 1 "$entry" 2>/dev/null)" = enabled ] || continue
    grep -q '^interpreter .*qemu-i386' "$entry" 2>/dev/null && return 0
  done
  return 1
}

# wine_mode ARCH: "cannot" when the kernel refuses that loader (Exec format error), "emulated" when it
# starts through qemu-user, "native" otherwise. A loader that is missing counts as native here: wine_env_up
# says that it is missing.
wine_mode() {
  local loader said
  case ${1:-x64} in
    x64) echo native; return 0 ;;
    x86) loader=$QUORVEL_WINE32 ;;
    *) echo cannot; return 0 ;;
  esac
  if [ -x "$loader" ] && ! said=$("$loader" --version 2>&1 </dev/null); then
    case $said in *"Exec format error"*|*"cannot execute binary file"*) echo cannot; return 0 ;; esac
  fi
  if [ -x "$loader" ] && wine_i386_binfmt; then echo emulated; else echo native; fi
}

wine_runs() {
  [ "$(wine_mode "${1:-x64}")" != cannot ]
}

# The preload of scripts/wine-qemu-i386.c, built into the folder FOLDER; prints the LD_PRELOAD value. The
# $LIB in it is the loader's own: the 32-bit one reads lib/i386-linux-gnu (the preload), the 64-bit one
# lib/x86_64-linux-gnu, where the C library that every 64-bit process loads anyway stands in.
wine_i386_preload() {
  local folder=$1 source
  source=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-qemu-i386.c
  mkdir -p "$folder/lib/i386-linux-gnu" "$folder/lib/x86_64-linux-gnu" || return 1
  if ! gcc -m32 -O2 -Wall -shared -fPIC -o "$folder/lib/i386-linux-gnu/libquorvel-wine-qemu.so" \
      "$source" -ldl >"$folder/build.log" 2>&1; then
    echo "wine-env: cannot build the 32-bit preload for emulated Wine (gcc -m32: the gcc-multilib package;" \
      "scripts/install-deps.sh installs it):" >&2
    cat "$folder/build.log" >&2
    return 1
  fi
  ln -sf "$(gcc -print-file-name=libc.so.6)" "$folder/lib/x86_64-linux-gnu/libquorvel-wine-qemu.so"
  echo "$folder/\$LIB/libquorvel-wine-qemu.so"
}

wine_env_up() {
  local arch=${1:-x64} root loader server
  case $arch in
    x64) loader=$QUORVEL_WINE64 server=$QUORVEL_WINESERVER64 ;;
    x86) loader=$QUORVEL_WINE32 server=$QUORVEL_WINESERVER32 ;;
    *) echo "wine-env: unknown architecture $arch (x64 or x86)" >&2; return 1 ;;
  esac
  if [ ! -x "$loader" ] || [ ! -x "$server" ]; then
    echo "wine-env: no $arch Wine ($loader, $server); scripts/install-deps.sh installs it" >&2
    return 1
  fi
  root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine.XXXXXX") || return 1
  export QUORVEL_WINE_ROOT=$root
  unset DISPLAY WAYLAND_DISPLAY
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX=$root/prefix
  export WINELOADER=$loader
  export WINESERVER=$server
  if [ "$arch" = x86 ]; then export WINEARCH=win32; else export WINEARCH=win64; fi
  # 32-bit programs run emulated in a 32-bit prefix, and in a 64-bit one where a test starts one.
  local i386_mode preload
  i386_mode=$(wine_mode x86)
  export QUORVEL_WINE_MODE=native
  [ "$arch" = x86 ] && QUORVEL_WINE_MODE=$i386_mode
  if [ "$i386_mode" = emulated ]; then
    if preload=$(wine_i386_preload "$root/i386"); then
      export QUORVEL_WINE_SAVED_PRELOAD=${LD_PRELOAD-}
      export LD_PRELOAD=$preload${LD_PRELOAD:+:$LD_PRELOAD}
    elif [ "$arch" = x86 ]; then
      return 1
    else
      echo "wine-env: 32-bit programs cannot start in this 64-bit prefix" >&2
    fi
    if [ "$arch" = x86 ] && [ -x "$QUORVEL_WINESERVER64" ]; then export WINESERVER=$QUORVEL_WINESERVER64; fi
  fi
  export HOME=$root/home
  export XDG_RUNTIME_DIR=$root/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"

  # wineboot returns before the prefix is complete; the server it started exits once all is written.
  # Its helpers inherit the standard handles, hence the log file rather than our own output.
  if ! "$WINELOADER" wineboot --init </dev/null >"$root/wineboot.log" 2>&1; then
    cat "$root/wineboot.log" >&2
    return 1
  fi
  "$WINESERVER" -w
  "$WINESERVER" -p </dev/null >"$root/wineserver.log" 2>&1
}

wine_env_down() {
  [ -n "${QUORVEL_WINE_ROOT:-}" ] || return 0
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  if [ -n "${QUORVEL_WINE_SAVED_PRELOAD+set}" ]; then
    if [ -n "$QUORVEL_WINE_SAVED_PRELOAD" ]; then export LD_PRELOAD=$QUORVEL_WINE_SAVED_PRELOAD; else unset LD_PRELOAD; fi
    unset QUORVEL_WINE_SAVED_PRELOAD
  fi
  rm -rf "$QUORVEL_WINE_ROOT"
  unset QUORVEL_WINE_ROOT
}
