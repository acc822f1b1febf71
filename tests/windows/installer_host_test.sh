#!/usr/bin/env bash
# The real zelvo.exe through its installers under Wine: packed by
# scripts/package-windows.sh, installed by NSIS /S (and the MSI /qn), started from
# %LOCALAPPDATA%\Programs\Zelvo with the stand-in WebView2 runtime, where it answers
# app:version and ends with 0 when its window closes. Then the update: the development
# service publishes zelvo-next (0.3.0) packed the same way; the running 0.2.3, holding a
# session, checks and installs it through its own updater and ends with 0; its installer
# starts 0.3.0 from the same place, still signed in. Then removed, the user's data kept.
# Run in a network namespace of its own (the service takes port 3000 there).
# Usage: installer_host_test.sh <source dir> <work dir> <zelvo.exe> <probe.exe>
#        <stand-in runtime> <zelvo-next.exe> <devservice> <updater secret key>
set -uo pipefail
if [ -z "${ZELVO_HOST_TEST_DISPLAY:-}" ]; then
  ZELVO_HOST_TEST_DISPLAY=1 exec xvfb-run -a "$0" "$@"
fi
src=$1 work=$2 exe=$3 probe=$4 runtime=$5 next=$6 devservice=$7 update_key=$8
[ -x "$devservice" ] || { echo "no development service at $devservice (make dev)" >&2; exit 77; }
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
ok() { echo "ok: $*"; }
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
svc=
trap '[ -n "$svc" ] && kill $svc 2>/dev/null; wineserver -k >/dev/null 2>&1' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

minisign -G -W -p "$work/k.pub" -s "$work/k.key" </dev/null >/dev/null
version=$(wine "$exe" --version 2>/dev/null | tr -d '\r' | awk '{print $2}')
"$src/scripts/package-windows.sh" "$exe" "$version" "$work/packages" "$work/k.key" 2>/dev/null ||
  { echo "cannot pack $exe" >&2; exit 1; }
"$src/scripts/package-windows.sh" "$next" 0.3.0 "$work/packages" "$work/k.key" 2>/dev/null ||
  { echo "cannot pack $next" >&2; exit 1; }
"$devservice" --port 3000 --signing-key "$update_key" --quiet >"$work/service.out" 2>"$work/service.err" &
svc=$!
for _ in $(seq 100); do [ -s "$work/service.out" ] && break; sleep 0.05; done
[ -s "$work/service.out" ] || { echo "the development service did not start" >&2; exit 1; }
wineboot -i >/dev/null 2>&1
wineserver -w
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -1)
home=$WINEPREFIX/drive_c/users/$user
appdir=$home/AppData/Local/Programs/Zelvo

for kind in nsis msi; do
  if [ $kind = nsis ]; then
    wine "$work/packages/zelvo_${version}_x64-setup.exe" /S </dev/null >>"$work/wine.log" 2>&1
  else
    wine msiexec /i "$(winpath "$work/packages/zelvo_${version}_x64.msi")" /qn </dev/null >>"$work/wine.log" 2>&1
  fi
  wineserver -w
  [ -f "$appdir/zelvo.exe" ] || { fail "$kind: nothing installed"; continue; }
  out=$(wine "$probe" 'C:\users\'"$user"'\AppData\Local\Programs\Zelvo\zelvo.exe' "$(winpath "$runtime")" 2>&1 | tr -d '\r')
  grep -qx "version \"$version\"" <<<"$out" && ok "$kind: the installed host answers app:version $version" ||
    fail "$kind: app:version: $out"
  grep -qx "exit 0" <<<"$out" && ok "$kind: it ends with 0 when its window closes" ||
    fail "$kind: its end: $out"

  # The update, through the program's own updater.
  file=$work/packages/zelvo_0.3.0_x64-setup.exe
  [ $kind = msi ] && file=$work/packages/zelvo_0.3.0_x64.msi
  curl -sf -X POST localhost:3000/_control/publish -d "{\"file\": \"$file\", \"version\": \"0.3.0\",
    \"target\": \"windows\", \"arch\": \"x86_64\", \"bundle_type\": \"$kind\"}" >/dev/null ||
    fail "$kind: cannot publish 0.3.0"
  out=$(wine "$probe" 'C:\users\'"$user"'\AppData\Local\Programs\Zelvo\zelvo.exe' "$(winpath "$runtime")" update 2>&1 | tr -d '\r')
  wineserver -w
  echo "$out" >"$work/update-$kind.log"
  grep -qx "found 0.3.0" <<<"$out" && ok "$kind: updater:check finds 0.3.0" || fail "$kind: check: $out"
  grep -qx "exit 0" <<<"$out" && ! grep -q '^answered' <<<"$out" &&
    ok "$kind: 0.2.3 ends with 0 once its installer started, without answering" ||
    fail "$kind: the old program's end: $out"
  grep -qx 'after "0.3.0"' <<<"$out" && ok "$kind: 0.3.0 starts from the same place" ||
    fail "$kind: after the update: $out"
  grep -qx 'session "zlv_kept_session"' <<<"$out" && ok "$kind: still signed in" ||
    fail "$kind: the session after the update: $out"
  grep -q "0.3.0" <<<"$(wine "$appdir/zelvo.exe" --version 2>/dev/null)" &&
    ok "$kind: the installed program is 0.3.0" || fail "$kind: the installed program is not 0.3.0"

  data=$(find "$home/AppData/Local" -maxdepth 1 -name 'gg.zelvo.desktop*' | head -1)
  if [ $kind = nsis ]; then
    wine "$appdir/uninstall.exe" /S </dev/null >>"$work/wine.log" 2>&1
  else
    wine msiexec /x "$(winpath "$work/packages/zelvo_0.3.0_x64.msi")" /qn </dev/null >>"$work/wine.log" 2>&1
  fi
  wineserver -w
  [ ! -e "$appdir/zelvo.exe" ] && ok "$kind: removed" || fail "$kind: the program is still there"
  [ -n "$data" ] && [ -d "$data" ] && ok "$kind: the user's data stays (${data##*/})" ||
    fail "$kind: no user data left (${data:-none was made})"
done
[ "$fails" -eq 0 ] || { echo "$fails checks failed" >&2; exit 1; }
echo "all checks passed"
