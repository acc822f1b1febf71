#!/bin/sh
# `zelvo --uninstall --purge` against a private Secret Service (run by with-keyring.sh):
# the keyring item, the web view's data and the cache go; another item stays. Without
# a session bus the purge removes the files, says so, and succeeds.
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

"$HOME/.local/bin/zelvo" --uninstall >/dev/null || fail "--uninstall"
[ "$(secret-tool lookup service "$id" account session)" = zlv_purge_me ] ||
  fail "--uninstall removed the keyring item"
[ -f "$XDG_DATA_HOME/$id/.cookies" ] || fail "--uninstall removed the cookies"

"$zelvo" --uninstall --purge >/dev/null || fail "--uninstall --purge"
[ -z "$(secret-tool lookup service "$id" account session)" ] || fail "the keyring item is still there"
[ "$(secret-tool lookup service other.app account session)" = other ] || fail "another item went"
[ ! -e "$XDG_DATA_HOME/$id" ] || fail "the data folder is still there"
[ ! -e "$XDG_CACHE_HOME/$id" ] || fail "the cache folder is still there"

# No session bus, so no keyring that could hold the sign-in: everything that exists
# goes, the output says what went and that no keyring runs, and the status is success.
mkdir -p "$XDG_DATA_HOME/$id/webview" "$XDG_CACHE_HOME/$id"
out=$(env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "$zelvo" --uninstall --purge 2>&1) || fail "a purge without a keyring failed: $out"
echo "$out" | grep -q "the web view's data and cache; no keyring runs here" ||
  fail "not said what went: $out"
[ ! -e "$XDG_DATA_HOME/$id" ] || fail "the data folder stayed when there was no keyring"
[ ! -e "$XDG_CACHE_HOME/$id" ] || fail "the cache folder stayed when there was no keyring"
echo "purge: ok"
