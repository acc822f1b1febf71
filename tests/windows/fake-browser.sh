#!/bin/sh
# A stand-in for the user's browser: records the address it was asked to open.
printf '%s\n' "$*" >>"$ZELVO_FAKE_BROWSER_LOG"
