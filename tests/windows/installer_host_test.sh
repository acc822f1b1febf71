#!/usr/bin/env bash
# The real zelvo.exe through its installers under Wine: packed by
# scripts/package-windows.sh, installed by NSIS /S (and the MSI /qn), started from
# %LOCALAPPDATA%\Programs\Zelvo with the stand-in WebView2 runtime, where it answers
# app:version and ends with 0 when its window closes; then removed, the user's data kept.
# Usage: installer_host_test.sh <source dir> <work dir> <zelvo.exe> <probe.exe> <stand-in runtime>
set -uo pipefail
if [ -z "${ZELVO_HOST_TEST_DISPLAY:-}" ]; then
  ZELVO_HOST_TEST_DISPLAY=1 exec xvfb-run -a "$0" "$@"
fi
src=$1 work=$2 exe=$3 probe=$4 runtime=$5
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
ok() { echo "ok: $*"; }
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
trap 'wineserver -k >/dev/null 2>&1' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

minisign -G -W -p "$work/k.pub" -s "$work/k.key" </dev/null >/dev/null
version=$(wine "$exe" --version 2>/dev/null | tr -d '\r' | awk '{print $2}')
"$src/scripts/package-windows.sh" "$exe" "$version" "$work/packages" "$work/k.key" 2>/dev/null ||
  { echo "cannot pack $exe" >&2; exit 1; }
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
  data=$(find "$home/AppData/Local" -maxdepth 1 -name 'gg.zelvo.desktop*' | head -1)
  if [ $kind = nsis ]; then
    wine "$appdir/uninstall.exe" /S </dev/null >>"$work/wine.log" 2>&1
  else
    wine msiexec /x "$(winpath "$work/packages/zelvo_${version}_x64.msi")" /qn </dev/null >>"$work/wine.log" 2>&1
  fi
  wineserver -w
  [ ! -e "$appdir/zelvo.exe" ] && ok "$kind: removed" || fail "$kind: the program is still there"
  [ -n "$data" ] && [ -d "$data" ] && ok "$kind: the user's data stays (${data##*/})" ||
    fail "$kind: no user data left (${data:-none was made})"
done
[ "$fails" -eq 0 ] || { echo "$fails checks failed" >&2; exit 1; }
echo "all checks passed"
