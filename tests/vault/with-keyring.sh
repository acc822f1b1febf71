#!/bin/sh
# Runs a command against a private Secret Service: a throwaway D-Bus session with its
# own gnome-keyring-daemon, unlocked with a throwaway password, in temporary HOME and
# XDG folders, so the user's keyring is never touched.
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" ZELVO_PRIVATE_KEYRING="$tmp"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY
status=0
# The daemon claims its bus name after --unlock returns: wait for it, or the test's
# first call would activate a second daemon.
dbus-run-session -- sh -c '
  printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  gdbus wait --session --timeout 20 org.freedesktop.secrets
  exec "$@"' keyring "$@" || status=$?
exit "$status"
