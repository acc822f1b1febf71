#!/usr/bin/env bash
# Inside xvfb-run: starts openbox (focus, moves and minimise behave as on a desktop),
# then runs the command, and stops the window manager when it ends.
set -uo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
"$@"
rc=$?
kill "$wm" 2>/dev/null
exit $rc
