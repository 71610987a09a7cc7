# Sourced by the scripts that run Windows programs of the cross build: a private, headless Wine prefix.
#
#   wine_env_up [x64|x86]
#                    creates the prefix in a fresh temporary folder, exports what Wine needs and starts a
#                    persistent wineserver, so that each program starts in a fraction of a second; x64
#                    (the default) is a 64-bit Wine, x86 a 32-bit one (a prefix of 32-bit Windows)
#   wine_env_down    stops that server and removes the folder
#
# Nothing outside the temporary folder is touched: HOME points into it as well, with an ALSA
# configuration whose default device is the null device, so that a graph with an audio renderer plays
# without a sound card.

QUORVEL_WINE64=${QUORVEL_WINE64:-/usr/lib/wine/wine64}
QUORVEL_WINESERVER64=${QUORVEL_WINESERVER64:-/usr/lib/wine/wineserver64}
QUORVEL_WINE32=${QUORVEL_WINE32:-/usr/lib/wine/wine}
QUORVEL_WINESERVER32=${QUORVEL_WINESERVER32:-/usr/lib/wine/wineserver32}

# wine_runs ARCH: whether this machine can start that Wine at all. Some kernels (virtual machines built
# without 32-bit support, or with it switched off) refuse every i386 program with ENOEXEC; the 32-bit
# loader is then installed but can never run. Anything else (a missing loader included) is not this case.
wine_runs() {
  local loader
  case ${1:-x64} in
    x64) loader=$QUORVEL_WINE64 ;;
    x86) loader=$QUORVEL_WINE32 ;;
    *) return 1 ;;
  esac
  [ -x "$loader" ] || return 0
  local said
  said=$("$loader" --version 2>&1 </dev/null) && return 0
  case $said in *"Exec format error"*|*"cannot execute binary file"*) return 1 ;; esac
  return 0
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
  rm -rf "$QUORVEL_WINE_ROOT"
  unset QUORVEL_WINE_ROOT
}
