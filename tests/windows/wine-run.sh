#!/usr/bin/env bash
# Runs a Windows test program under Wine in a throwaway prefix of the build tree:
#   wine-run.sh WINE_DIR PROGRAM [ARGS...]
# The prefix is made once, by whichever test comes first; Wine's own messages are off,
# and Mono and Gecko are never asked for.
# ZELVO_WINE_DISPLAY=1: the program gets a private X server (Xvfb) with a window
# manager, in a prefix of its own (WINE_DIR/prefix-x): a prefix's desktop belongs to
# the display it first met, so programs with windows take turns there (ctest's
# RESOURCE_LOCK wine-display) and the prefix's processes end with each one.
# ZELVO_WINE_SCRIPT=1: PROGRAM is a script that starts Wine itself (with this prefix).
# ZELVO_WINE_NETNS=1: the program runs in the caller's network namespace. Wine's server
# makes the sockets, so the program gets a prefix (WINE_DIR/prefix-net) whose server
# starts here and ends with it.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
name=prefix
[ "${ZELVO_WINE_DISPLAY:-}" = 1 ] && name=prefix-x
[ "${ZELVO_WINE_NETNS:-}" = 1 ] && name=prefix-net
export WINEPREFIX=$dir/$name WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
{
  flock 9
  if [ ! -f "$WINEPREFIX/.zelvo-ready" ]; then
    rm -rf "$WINEPREFIX"
    DISPLAY= wine wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.zelvo-ready"
  fi
} 9>"$dir/.lock-$name"

if [ "${ZELVO_WINE_DISPLAY:-}" = 1 ]; then
  set +e
  run=(wine)
  [ "${ZELVO_WINE_SCRIPT:-}" = 1 ] && run=()
  xvfb-run -a -s "-screen 0 1920x1080x24" "$(dirname "$0")/with-wm.sh" "${run[@]}" "$@"
  rc=$?
  wineserver -k 2>/dev/null
  exit $rc
fi
if [ "${ZELVO_WINE_NETNS:-}" = 1 ]; then
  wineserver -k 2>/dev/null || true
  set +e
  DISPLAY= wine "$@"
  rc=$?
  wineserver -k 2>/dev/null
  exit $rc
fi
DISPLAY= exec wine "$@"
