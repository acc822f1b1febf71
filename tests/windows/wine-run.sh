#!/usr/bin/env bash
# Runs a Windows test program under Wine in a throwaway prefix of the build tree:
#   wine-run.sh WINE_DIR PROGRAM [ARGS...]
# The prefix (WINE_DIR/prefix) is made once, by whichever test comes first; Wine's own
# messages are off, and Mono and Gecko are never asked for.
# ZELVO_WINE_DISPLAY=1: the program gets a private X server (Xvfb) with a window manager.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
{
  flock 9
  if [ ! -f "$WINEPREFIX/.zelvo-ready" ]; then
    rm -rf "$WINEPREFIX"
    DISPLAY= wine wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.zelvo-ready"
  fi
} 9>"$dir/.lock"

if [ "${ZELVO_WINE_DISPLAY:-}" = 1 ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$(dirname "$0")/with-wm.sh" wine "$@"
fi
DISPLAY= exec wine "$@"
