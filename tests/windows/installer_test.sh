#!/usr/bin/env bash
# The Windows packages, built by scripts/package-windows.sh from a small stand-in
# program (installer_fixture.cpp, versions 0.2.3 and 0.3.0), inspected, then installed,
# updated and removed under 64-bit Wine in a throwaway prefix:
#   - contents, the recorded package kind, the minisign signatures, 64-bit only;
#   - NSIS: /S installs the program, the shortcut and the uninstall entry; /P /UPDATE
#     waits for the running program to end, replaces it, keeps the user's data and
#     starts the new version; the uninstaller keeps the data and the sign-in unless
#     asked to remove them;
#   - MSI: msiexec /i installs per user, /i /passive with a newer package updates in
#     place and starts the new version, /x removes it and keeps the data.
# Every install is checked for what it left behind, so an installer that did nothing
# and exited 0 (a 32-bit one under 64-bit Wine does that) fails here.
# Usage: installer_test.sh <source dir> <work dir>
set -uo pipefail
src=$1
work=$2
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
ok() { echo "ok: $*"; }
check() { # check <description> <command...>
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
trap 'wineserver -k >/dev/null 2>&1; exit' EXIT INT TERM
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# ---- build: two versions of the stand-in, packed as releases ----
cxx=x86_64-w64-mingw32-g++-posix
for v in 0.2.3 0.3.0; do
  $cxx -std=c++20 -municode -O2 -static -Wall -Wextra -Werror -DFIXTURE_VERSION="\"$v\"" \
    -o "$work/fixture-$v.exe" "$src/tests/windows/installer_fixture.cpp" \
    "$src/src/windows/bundle_type.cpp" -ladvapi32 || { echo "cannot build the fixture" >&2; exit 1; }
done
minisign -G -W -p "$work/test.pub" -s "$work/test.key" </dev/null >/dev/null
for v in 0.2.3 0.3.0; do
  "$src/scripts/package-windows.sh" "$work/fixture-$v.exe" "$v" "$work/packages" "$work/test.key" \
    2>"$work/package-$v.log" || { cat "$work/package-$v.log" >&2; exit 1; }
done
grep -q "NOT Authenticode-signed" "$work/package-0.2.3.log" &&
  ok "an unsigned build says it is not Authenticode-signed" ||
  fail "no word about the missing Authenticode signature"
pk=$work/packages

# ---- the packages as files ----
slot_of() { # the package kind written into a program file
  local off
  off=$(grep -obUaF zelvo-bundle-type: "$1" | cut -d: -f1)
  [ -n "$off" ] || return 1
  dd if="$1" bs=1 skip=$((off + 18)) count=16 status=none | tr -d '\0'
}
for v in 0.2.3 0.3.0; do
  for f in "zelvo_${v}_x64-setup.exe" "zelvo_${v}_x64.msi"; do
    out=$(minisign -V -p "$work/test.pub" -m "$pk/$f" 2>&1)
    [[ $out == *"Trusted comment: zelvo $v $f"* ]] && ok "$f: signature and trusted comment" ||
      fail "$f: signature check: $out"
  done
done
check "the NSIS installer is a 64-bit program" \
  "$src/scripts/package-windows.sh" --check-installer "$pk/zelvo_0.2.3_x64-setup.exe"
# makensis's default target is 32-bit: the check must refuse such an installer.
printf 'OutFile "%s"\nSection\nSectionEnd\n' "$work/x86.exe" >"$work/x86.nsi"
makensis -V1 "$work/x86.nsi" >/dev/null
if "$src/scripts/package-windows.sh" --check-installer "$work/x86.exe" 2>/dev/null; then
  fail "a 32-bit installer passes the 64-bit check"
else
  ok "a 32-bit installer is refused"
fi
mkdir -p "$work/msi"
msiextract -C "$work/msi" "$pk/zelvo_0.2.3_x64.msi" >/dev/null
msi_exe=$(find "$work/msi" -iname zelvo.exe | head -1)
mkdir -p "$work/msi-0.3.0"
msiextract -C "$work/msi-0.3.0" "$pk/zelvo_0.3.0_x64.msi" >/dev/null
cp "$(find "$work/msi-0.3.0" -iname zelvo.exe | head -1)" "$work/msi-0.3.0/zelvo.exe" 2>/dev/null
[ -n "$msi_exe" ] && [ "$(slot_of "$msi_exe")" = msi ] && ok "the MSI's program says msi" ||
  fail "the MSI's program: ${msi_exe:-missing}, kind '$(slot_of "$msi_exe" 2>/dev/null)'"
msiinfo export "$pk/zelvo_0.2.3_x64.msi" Property | tr -d '\r' >"$work/msi-props"
for want in $'MSIINSTALLPERUSER\t1' $'ALLUSERS\t2' $'ProductVersion\t0.2.3' $'ProductName\tZelvo'; do
  grep -qxF "$want" "$work/msi-props" && ok "MSI property ${want//$'\t'/=}" || fail "MSI lacks ${want//$'\t'/=}"
done
msiinfo export "$pk/zelvo_0.2.3_x64.msi" MsiShortcutProperty | grep -qF \
  $'ZelvoShortcut\t{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5\tgg.zelvo.desktop' &&
  ok "the MSI's shortcut carries the AppUserModelID" || fail "no AppUserModelID on the MSI's shortcut"
msiinfo suminfo "$pk/zelvo_0.2.3_x64.msi" | grep -q '^Template: x64;' &&
  ok "the MSI is for x64" || fail "the MSI's platform is not x64"

# Authenticode with a throwaway certificate: the installers and the program inside.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ac.key" -out "$work/ac.pem" -days 2 \
  -subj "/CN=Zelvo test" -addext extendedKeyUsage=codeSigning 2>/dev/null
ZELVO_AUTHENTICODE_CERT=$work/ac.pem ZELVO_AUTHENTICODE_KEY=$work/ac.key \
  "$src/scripts/package-windows.sh" "$work/fixture-0.2.3.exe" 0.2.3 "$work/signed" "$work/test.key" \
  2>"$work/package-signed.log"
authentic() { osslsigncode verify -CAfile "$work/ac.pem" -in "$1" 2>&1 | grep -q '^Signature verification: ok'; }
check "Authenticode: the NSIS installer is signed" authentic "$work/signed/zelvo_0.2.3_x64-setup.exe"
check "Authenticode: the MSI is signed" authentic "$work/signed/zelvo_0.2.3_x64.msi"
mkdir -p "$work/signed/x"
msiextract -C "$work/signed/x" "$work/signed/zelvo_0.2.3_x64.msi" >/dev/null
check "Authenticode: the MSI's program is signed" authentic "$(find "$work/signed/x" -iname zelvo.exe | head -1)"
grep -q "Authenticode-signed with" "$work/package-signed.log" && ok "a signed build says so" ||
  fail "no word about the Authenticode signature"
check "Authenticode: an unsigned build's installer has no signature" \
  bash -c '! osslsigncode verify -in "$0" >/dev/null 2>&1' "$pk/zelvo_0.2.3_x64-setup.exe"

# ---- Wine ----
wineboot -i >/dev/null 2>&1
wineserver -w
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -1)
home=$WINEPREFIX/drive_c/users/$user
appdir=$home/AppData/Local/Programs/Zelvo
menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
data=$home/AppData/Local/gg.zelvo.desktop
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\gg.zelvo.desktop'
export ZELVO_FIXTURE_LOG
ZELVO_FIXTURE_LOG=$(winpath "$work/starts.log")
run() { wine "$@" </dev/null >>"$work/wine.log" 2>&1; }
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {$1=$2=""; sub(/^ +/, ""); print}'; }
credential() { wine "$appdir/zelvo.exe" --credential "$1" 2>/dev/null | tr -d '\r'; }
shortcut_target() { strings -el "$menu/Zelvo.lnk" 2>/dev/null | grep -i 'zelvo\.exe$' | tail -1; }

# NSIS, silent.
WINEDEBUG=fixme+shell wine "$pk/zelvo_0.2.3_x64-setup.exe" /S </dev/null >"$work/nsis-install.log" 2>&1
wineserver -w
check "NSIS /S: the program is in %LOCALAPPDATA%\\Programs\\Zelvo" test -f "$appdir/zelvo.exe"
check "NSIS /S: the uninstaller is there" test -f "$appdir/uninstall.exe"
[ "$(slot_of "$appdir/zelvo.exe")" = nsis ] && [ "$(wine "$appdir/zelvo.exe" --bundle-type | tr -d '\r')" = nsis ] &&
  ok "the NSIS installer's program says nsis" || fail "the installed program's kind is not nsis"
check "NSIS /S: the Start-menu shortcut" test -f "$menu/Zelvo.lnk"
[[ $(shortcut_target) == *'\Programs\Zelvo\zelvo.exe' ]] && ok "the shortcut starts the program" ||
  fail "the shortcut points at '$(shortcut_target)'"
# Wine keeps no shortcut properties (its property store is a stub that says so), so
# the AppUserModelID shows either in the file or as the installer's call to store it.
if grep -qaP 'g\x00g\x00\.\x00z\x00e\x00l\x00v\x00o\x00\.\x00d\x00e\x00s\x00k' "$menu/Zelvo.lnk" ||
  grep -q 'propertystore_SetValue' "$work/nsis-install.log"; then
  ok "the installer sets the shortcut's AppUserModelID"
else
  fail "the installer never set the shortcut's AppUserModelID"
fi
for pair in "DisplayName=Zelvo" "DisplayVersion=0.2.3" "Publisher=Zelvo"; do
  [ "$(reg_value "${pair%%=*}")" = "${pair#*=}" ] && ok "uninstall entry: $pair" ||
    fail "uninstall entry ${pair%%=*} is '$(reg_value "${pair%%=*}")'"
done
[[ $(reg_value DisplayIcon) == *'\Programs\Zelvo\zelvo.exe,0' ]] && ok "uninstall entry: icon" || fail "DisplayIcon"
[[ $(reg_value UninstallString) == *'\Programs\Zelvo\uninstall.exe"' ]] && ok "uninstall entry: uninstaller" ||
  fail "UninstallString is '$(reg_value UninstallString)'"
[[ $(reg_value EstimatedSize) =~ ^0x[0-9a-f]+$ ]] && [ $(($(reg_value EstimatedSize))) -gt 100 ] &&
  ok "uninstall entry: size" || fail "EstimatedSize is '$(reg_value EstimatedSize)'"

# The user's data and sign-in, as the program leaves them.
mkdir -p "$data/EBWebView"
echo kept >"$data/.cookies"
credential set >/dev/null
check "the sign-in is stored" test "$(credential get)" = present

# NSIS update: the running 0.2.3 starts the 0.3.0 installer with /P /UPDATE and ends.
: >"$work/starts.log"
ZELVO_FIXTURE_HOLD_MS=3000 wine "$appdir/zelvo.exe" </dev/null >/dev/null 2>&1 &
old=$!
sleep 1
xvfb-run -a wine "$pk/zelvo_0.3.0_x64-setup.exe" /P /UPDATE </dev/null >>"$work/wine.log" 2>&1
wait $old
wineserver -w
tr -d '\r' <"$work/starts.log" >"$work/starts"
seq_found=$(awk '{print $1, $2}' "$work/starts" | tr '\n' ',')
[ "$seq_found" = "start 0.2.3,end 0.2.3,start 0.3.0," ] &&
  ok "/P /UPDATE waited for the old program to end, then started the new one" ||
  fail "starts and ends during the update: $seq_found"
grep -q '^start 0.3.0 nsis .*\\Programs\\Zelvo\\zelvo.exe$' "$work/starts" &&
  ok "the new version started from the same place" || fail "where 0.3.0 started: $(cat "$work/starts")"
[ "$(reg_value DisplayVersion)" = 0.3.0 ] && ok "the uninstall entry says 0.3.0" ||
  fail "DisplayVersion after the update: $(reg_value DisplayVersion)"
[ "$(cat "$data/.cookies" 2>/dev/null)" = kept ] && [ -d "$data/EBWebView" ] &&
  ok "the update kept the user's data" || fail "the update lost the user's data"
check "the update kept the sign-in" test "$(credential get)" = present

# Uninstall, silent: the program goes, the data and the sign-in stay.
cp "$appdir/zelvo.exe" "$work/probe.exe"
run "$appdir/uninstall.exe" /S
wineserver -w
check "uninstall: the program is gone" test ! -e "$appdir/zelvo.exe"
check "uninstall: the program folder is gone" test ! -e "$appdir"
check "uninstall: the shortcut is gone" test ! -e "$menu/Zelvo.lnk"
wine reg query "$key" >/dev/null 2>&1 && fail "uninstall: the entry is still there" || ok "uninstall: the entry is gone"
[ "$(cat "$data/.cookies" 2>/dev/null)" = kept ] && ok "uninstall kept the user's data" ||
  fail "uninstall removed the user's data"
[ "$(wine "$work/probe.exe" --credential get | tr -d '\r')" = present ] &&
  ok "uninstall kept the sign-in" || fail "uninstall removed the sign-in"

# The box ticked (/PURGE when silent): the data and the sign-in go too.
run "$pk/zelvo_0.3.0_x64-setup.exe" /S
wineserver -w
run "$appdir/uninstall.exe" /S /PURGE
wineserver -w
check "uninstall with the box ticked: the program is gone" test ! -e "$appdir/zelvo.exe"
check "uninstall with the box ticked: the data is gone" test ! -e "$data"
[ "$(wine "$work/probe.exe" --credential get | tr -d '\r')" = absent ] &&
  ok "uninstall with the box ticked: the sign-in is gone" || fail "the sign-in survived the purge"

# MSI: install, update in place with the program running, remove.
mkdir -p "$data"
echo kept >"$data/.cookies"
run msiexec /i "$(winpath "$pk/zelvo_0.2.3_x64.msi")" /qn
wineserver -w
check "MSI /i: the program is in %LOCALAPPDATA%\\Programs\\Zelvo" test -f "$appdir/zelvo.exe"
[ "$(slot_of "$appdir/zelvo.exe")" = msi ] && ok "the MSI's installed program says msi" ||
  fail "the MSI's installed program says '$(slot_of "$appdir/zelvo.exe")'"
check "MSI /i: the Start-menu shortcut" test -f "$menu/Zelvo.lnk"
: >"$work/starts.log"
# The program has ended by the time msiexec replaces files (the updater ends right
# after starting it; msiexec replaces a file still in use only at the next reboot).
ZELVO_FIXTURE_HOLD_MS=500 wine "$appdir/zelvo.exe" </dev/null >/dev/null 2>&1
xvfb-run -a wine msiexec /i "$(winpath "$pk/zelvo_0.3.0_x64.msi")" /passive ZELVO_RELAUNCH=1 \
  </dev/null >>"$work/wine.log" 2>&1
wineserver -w
tr -d '\r' <"$work/starts.log" >"$work/starts"
grep -q '^start 0.3.0 msi .*\\Programs\\Zelvo\\zelvo.exe$' "$work/starts" &&
  ok "MSI /passive update: 0.3.0 started from the same place" || fail "MSI update starts: $(cat "$work/starts")"
cmp -s "$appdir/zelvo.exe" "$work/msi-0.3.0/zelvo.exe" && ok "MSI update: the program is the new one" ||
  fail "MSI update: the program was not replaced"
n=$(find "$home/AppData/Local/Programs" -iname zelvo.exe | wc -l)
[ "$n" = 1 ] && ok "MSI update: one copy of the program" || fail "MSI update left $n copies"
run msiexec /x "$(winpath "$pk/zelvo_0.3.0_x64.msi")" /qn
wineserver -w
check "MSI /x: the program is gone" test ! -e "$appdir/zelvo.exe"
check "MSI /x: the shortcut is gone" test ! -e "$menu/Zelvo.lnk"
[ "$(cat "$data/.cookies" 2>/dev/null)" = kept ] && ok "MSI /x kept the user's data" ||
  fail "MSI /x removed the user's data"

if [ "$fails" -gt 0 ]; then
  echo "$fails checks failed" >&2
  exit 1
fi
echo "all checks passed"
