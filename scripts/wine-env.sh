# Sourced by the scripts that run Windows programs of the cross build: a private, headless Wine prefix.
#
#   wine_env_up      creates the prefix in a fresh temporary folder, exports what Wine needs and starts a
#                    persistent wineserver, so that each program starts in a fraction of a second
#   wine_env_down    stops that server and removes the folder
#
# Nothing outside the temporary folder is touched: HOME points into it as well, with an ALSA
# configuration whose default device is the null device, so that a graph with an audio renderer plays
# without a sound card.

QUORVEL_WINE64=${QUORVEL_WINE64:-/usr/lib/wine/wine64}
QUORVEL_WINESERVER=${QUORVEL_WINESERVER:-/usr/lib/wine/wineserver64}

wine_env_up() {
  local root
  root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine.XXXXXX") || return 1
  export QUORVEL_WINE_ROOT=$root
  unset DISPLAY WAYLAND_DISPLAY
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX=$root/prefix
  export WINELOADER=$QUORVEL_WINE64
  export WINESERVER=$QUORVEL_WINESERVER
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
