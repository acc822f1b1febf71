#!/usr/bin/env bash
# The update on Windows, end to end under Wine: 0.2.3 installed by each package kind,
# the development service publishes a signed 0.3.0 of the same kind, and the installed
# program (update_host.cpp: the updater's real commands and the Windows installer)
# checks, downloads with progress, verifies and starts the installer, then ends with 0;
# the installer (NSIS /P /UPDATE, or msiexec /passive) replaces it, and 0.3.0 starts from
# the same place with the sign-in still stored. A tampered download and a release
# signed with another key are refused, and nothing starts.
# Run in a network namespace of its own (the service listens on loopback).
# Usage: installer_update_test.sh <source dir> <work dir> <host 0.2.3> <host 0.3.0> <devservice>
set -uo pipefail
# One display for the whole run: the installer outlives the program that started it.
if [ -z "${ZELVO_UPDATE_TEST_DISPLAY:-}" ]; then
  ZELVO_UPDATE_TEST_DISPLAY=1 exec xvfb-run -a "$0" "$@"
fi
src=$1 work=$2 old_exe=$3 new_exe=$4 devservice=$5
[ -x "$devservice" ] || { echo "no development service at $devservice (make dev)" >&2; exit 77; }
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
ok() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
svc=
cleanup() {
  [ -n "$svc" ] && kill "$svc" 2>/dev/null
  wineserver -k >/dev/null 2>&1
}
trap cleanup EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The release key the service signs with, and one the program does not trust.
minisign -G -W -p "$work/release.pub" -s "$work/release.key" </dev/null >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.key" </dev/null >/dev/null
for v in 0.2.3 0.3.0; do
  exe=$old_exe
  [ $v = 0.3.0 ] && exe=$new_exe
  "$src/scripts/package-windows.sh" "$exe" $v "$work/packages" "$work/release.key" 2>/dev/null ||
    { echo "cannot pack $v" >&2; exit 1; }
done
pk=$work/packages

"$devservice" --port 0 --signing-key "$work/release.key" --quiet >"$work/service.out" 2>"$work/service.err" &
svc=$!
for _ in $(seq 100); do [ -s "$work/service.out" ] && break; sleep 0.05; done
port=$(head -1 "$work/service.out")
[[ $port =~ ^[0-9]+$ ]] || { echo "the development service did not start" >&2; exit 1; }
origin=http://localhost:$port
publish() { # publish <file> <kind> [tamper]
  curl -sf -X POST "$origin/_control/publish" -d "{\"file\": \"$1\", \"version\": \"0.3.0\",
    \"target\": \"windows\", \"arch\": \"x86_64\", \"bundle_type\": \"$2\", \"tamper\": ${3:-false}}" >/dev/null
}

wineboot -i >/dev/null 2>&1
wineserver -w
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -1)
appdir=$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Zelvo
log=$work/starts.log
export ZELVO_FIXTURE_LOG
ZELVO_FIXTURE_LOG=$(winpath "$log")
export ZELVO_UPDATE_ENDPOINT="$origin/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}"

# Runs the installed 0.2.3 as the user's click would make it update; its status in $status.
run_update() { # run_update <trusted key>
  : >"$log"
  ZELVO_UPDATE_PUBKEY=$(winpath "$1") wine "$appdir/zelvo.exe" </dev/null >>"$work/wine.log" 2>&1
  status=$?
  wineserver -w
  tr -d '\r' <"$log" >"$work/lines"
}
install_old() { # install_old <kind>
  if [ "$1" = nsis ]; then
    wine "$pk/zelvo_0.2.3_x64-setup.exe" /S </dev/null >>"$work/wine.log" 2>&1
  else
    wine msiexec /i "$(winpath "$pk/zelvo_0.2.3_x64.msi")" /qn </dev/null >>"$work/wine.log" 2>&1
  fi
  wineserver -w
}
remove() { # remove <kind>
  if [ "$1" = nsis ]; then
    wine "$appdir/uninstall.exe" /S </dev/null >>"$work/wine.log" 2>&1
  else
    wine msiexec /x "$(winpath "$pk/zelvo_0.3.0_x64.msi")" /qn </dev/null >>"$work/wine.log" 2>&1
  fi
  wineserver -w
}

for kind in nsis msi; do
  file=$pk/zelvo_0.3.0_x64-setup.exe
  [ $kind = msi ] && file=$pk/zelvo_0.3.0_x64.msi
  install_old $kind
  [ -f "$appdir/zelvo.exe" ] || { fail "$kind: 0.2.3 did not install"; continue; }
  wine "$appdir/zelvo.exe" --credential set </dev/null >/dev/null 2>&1

  # Refused: bytes that differ from the signed ones, and a release signed with a key
  # the program does not trust.
  publish "$file" $kind true
  run_update "$work/release.pub"
  if [ $status = 3 ] && grep -q '^refused .*signature' "$work/lines" && ! grep -q '^start 0.3.0' "$work/lines"; then
    ok "$kind: a tampered installer is refused and nothing starts"
  else
    fail "$kind: tampered installer: status $status, $(tr '\n' '|' <"$work/lines")"
  fi
  publish "$file" $kind
  run_update "$work/other.pub"
  if [ $status = 3 ] && grep -q '^refused .*key' "$work/lines" && ! grep -q '^start 0.3.0' "$work/lines"; then
    ok "$kind: a release signed with another key is refused and nothing starts"
  else
    fail "$kind: wrong key: status $status, $(tr '\n' '|' <"$work/lines")"
  fi

  # The update.
  run_update "$work/release.pub"
  for _ in $(seq 100); do grep -q '^start 0.3.0' "$work/lines" && break; sleep 0.1; tr -d '\r' <"$log" >"$work/lines"; done
  events=$(grep '^event ' "$work/lines" | cut -d' ' -f2 | uniq | tr '\n' ' ')
  [ "$events" = "Started Progress Finished " ] && ok "$kind: progress in order" ||
    fail "$kind: progress: '$events'"
  [ $status = 0 ] && grep -q '^exit 0$' "$work/lines" && ok "$kind: the old program ended with 0" ||
    fail "$kind: the old program's status: $status"
  grep -q '^claim released$' "$work/lines" && ! grep -q '^claim taken$' "$work/lines" &&
    ok "$kind: the single-instance claim was given up" || fail "$kind: the claim"
  grep -q "^start 0.3.0 $kind .*\\\\Programs\\\\Zelvo\\\\zelvo.exe\$" "$work/lines" &&
    ok "$kind: 0.3.0 started from the same place" ||
    fail "$kind: after the update: $(tr '\n' '|' <"$work/lines")"
  [ "$(wine "$appdir/zelvo.exe" --credential get 2>/dev/null | tr -d '\r')" = present ] &&
    ok "$kind: the sign-in is still stored" || fail "$kind: the sign-in is gone"
  remove $kind
done

[ "$fails" -eq 0 ] || { echo "$fails checks failed" >&2; exit 1; }
echo "all checks passed"
