#!/bin/sh
# `zelvo --uninstall --purge` against a private Secret Service (run by with-keyring.sh):
# the keyring item, the web view's data and the cache go; another item stays. Without
# a session bus the purge still removes the files and says that the item stayed.
# Usage: with-keyring.sh purge_test.sh <zelvo> <application identifier>
set -u
zelvo=$1
id=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'zlv_purge_me' | secret-tool store --label=t service "$id" account session || fail "store"
printf 'other' | secret-tool store --label=o service other.app account session || fail "store"
"$zelvo" --install >/dev/null || fail "--install"
mkdir -p "$XDG_DATA_HOME/$id/webview" "$XDG_CACHE_HOME/$id"
echo c >"$XDG_DATA_HOME/$id/.cookies"

# A development build's command; a release's is plain zelvo.
case $id in *.dev) command=zelvo-dev ;; *) command=zelvo ;; esac
"$HOME/.local/bin/$command" --uninstall >/dev/null || fail "--uninstall"
[ "$(secret-tool lookup service "$id" account session)" = zlv_purge_me ] ||
  fail "--uninstall removed the keyring item"
[ -f "$XDG_DATA_HOME/$id/.cookies" ] || fail "--uninstall removed the cookies"

"$zelvo" --uninstall --purge >/dev/null || fail "--uninstall --purge"
[ -z "$(secret-tool lookup service "$id" account session)" ] || fail "the keyring item is still there"
[ "$(secret-tool lookup service other.app account session)" = other ] || fail "another item went"
[ ! -e "$XDG_DATA_HOME/$id" ] || fail "the data folder is still there"
[ ! -e "$XDG_CACHE_HOME/$id" ] || fail "the cache folder is still there"

# No session bus: the files go, the failure is said, the status is not success.
mkdir -p "$XDG_DATA_HOME/$id/webview"
out=$(env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "$zelvo" --uninstall --purge 2>&1) && fail "a purge without a keyring reported success"
echo "$out" | grep -q "keyring item could not be removed" || fail "no reason given: $out"
[ ! -e "$XDG_DATA_HOME/$id" ] || fail "the data folder stayed when the keyring was unreachable"
echo "purge: ok"
