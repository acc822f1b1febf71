#!/bin/sh
# Runs a command on a throwaway D-Bus session whose Secret Service never answers (the
# silent keyring given as the first argument), as while an unlock prompt stays open.
set -eu
silent=$1
shift
dbus-run-session -- sh -c '
  silent=$1; shift
  fifo=$(mktemp -u); mkfifo "$fifo"
  "$silent" > "$fifo" & keyring=$!
  read -r ready < "$fifo"; rm -f "$fifo"
  status=0; "$@" || status=$?
  kill "$keyring"; exit "$status"' keyring "$silent" "$@"
