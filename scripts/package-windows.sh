#!/usr/bin/env bash
# Packs a Windows build of the host as Zelvo's two Windows packages:
#   <out>/zelvo_<version>_x64-setup.exe   the per-user NSIS installer
#   <out>/zelvo_<version>_x64.msi         the per-user Windows Installer package
# each with its minisign signature beside it (.minisig). The program inside each says
# which package it came from ("nsis", "msi"): that kind is written into its copy here.
#
# Usage: package-windows.sh <zelvo.exe> <version> <out dir> <minisign secret key>
#        package-windows.sh --check-installer <file>   (exit 1 unless a 64-bit PE)
#
# Authenticode: with ZELVO_AUTHENTICODE_CERT (a PEM or DER certificate chain, or a
# PKCS#12 file) and ZELVO_AUTHENTICODE_KEY (its private key; not needed for PKCS#12;
# ZELVO_AUTHENTICODE_PASS its password, ZELVO_AUTHENTICODE_TIMESTAMP a time-stamp
# server), the program and both packages are signed with osslsigncode. Without them
# they are not, and this says so.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# The machine field of a PE file: 8664 for x86-64, 14c for a 32-bit one.
pe_machine() {
  local off
  off=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -c -j"$off" -N4 "$1" | tr -d ' ')" = 'PE\0\0' ] || { echo none; return; }
  od -An -tx2 -j$((off + 4)) -N2 "$1" | tr -d ' '
}
require_x64() {
  local m
  m=$(pe_machine "$1")
  if [ "$m" != 8664 ]; then
    echo "package-windows: $1 is not a 64-bit Windows program (PE machine $m)" >&2
    return 1
  fi
}
if [ "${1:-}" = --check-installer ]; then
  require_x64 "$2"
  exit
fi

[ $# -eq 4 ] || { echo "usage: $0 <zelvo.exe> <version> <out dir> <minisign secret key>" >&2; exit 2; }
exe=$1 version=$2 out=$3 key=$4
[ -f "$exe" ] || { echo "package-windows: no program at $exe" >&2; exit 1; }
[ -f "$key" ] || { echo "package-windows: no secret key at $key" >&2; exit 1; }
require_x64 "$exe"
# Windows wants plain numbers in its version fields: 0.3.0-rc.1 is 0.3.0 there.
core=${version%%[-+]*}
[[ $core =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "package-windows: $version is not a semantic version" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

marker=zelvo-bundle-type:
slot=16
# Writes the package kind over the slot after the marker: the copy of the program that
# a package installs reports that package's kind to the updater.
set_bundle_type() {
  local file=$1 kind=$2 hits off
  hits=$(grep -obUaF "$marker" "$file" | cut -d: -f1)
  if [ "$(printf '%s\n' "$hits" | grep -c .)" != 1 ]; then
    echo "package-windows: $file has no single package-kind slot" >&2
    return 1
  fi
  off=$((hits + ${#marker}))
  { printf '%s' "$kind"; head -c $((slot - ${#kind})) /dev/zero; } |
    dd of="$file" bs=1 seek="$off" conv=notrunc status=none
  [ "$(dd if="$file" bs=1 skip="$off" count="$slot" status=none | tr -d '\0')" = "$kind" ]
}

signed=0
authenticode() {
  local file=$1 args=()
  [ -n "${ZELVO_AUTHENTICODE_CERT:-}" ] || return 0
  case $ZELVO_AUTHENTICODE_CERT in
    *.p12 | *.pfx) args=(-pkcs12 "$ZELVO_AUTHENTICODE_CERT") ;;
    *) args=(-certs "$ZELVO_AUTHENTICODE_CERT" -key "${ZELVO_AUTHENTICODE_KEY:?ZELVO_AUTHENTICODE_KEY names the certificate key}") ;;
  esac
  [ -n "${ZELVO_AUTHENTICODE_PASS:-}" ] && args+=(-pass "$ZELVO_AUTHENTICODE_PASS")
  [ -n "${ZELVO_AUTHENTICODE_TIMESTAMP:-}" ] && args+=(-ts "$ZELVO_AUTHENTICODE_TIMESTAMP")
  osslsigncode sign "${args[@]}" -h sha256 -n Zelvo -i https://zelvo.gg \
    -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
  signed=1
}

cp "$here/icons/icon.ico" "$work/icon.ico"
for kind in nsis msi; do
  mkdir -p "$work/$kind"
  cp "$exe" "$work/$kind/zelvo.exe"
  set_bundle_type "$work/$kind/zelvo.exe" "$kind"
  authenticode "$work/$kind/zelvo.exe"
done

setup=$out/zelvo_${version}_x64-setup.exe
msi=$out/zelvo_${version}_x64.msi
makensis -V2 -NOCD -DVERSION="$version" -DVI_VERSION="$core.0" -DEXE="$work/nsis/zelvo.exe" \
  -DICON="$work/icon.ico" -DOUTFILE="$setup" "$here/packaging/windows/zelvo.nsi" >"$work/nsis.log" ||
  { cat "$work/nsis.log" >&2; exit 1; }
require_x64 "$setup"
authenticode "$setup"

# wixl reads its sources relative to the folder it runs in.
cp "$here/packaging/windows/zelvo.wxs" "$work/msi/"
(cd "$work/msi" && wixl -a x64 -D Version="$core" -D Exe=zelvo.exe -D Icon=../icon.ico \
  -o zelvo.msi zelvo.wxs 2>"$work/wixl.log") || { cat "$work/wixl.log" >&2; exit 1; }
# The shortcut's AppUserModelID, a table wixl does not write.
printf '%s\n' $'MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue' \
  $'s72\ts72\ts255\ts255' $'MsiShortcutProperty\tMsiShortcutProperty' \
  $'ZelvoAppId\tZelvoShortcut\t{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5\tgg.zelvo.desktop' \
  >"$work/MsiShortcutProperty.idt"
msibuild "$work/msi/zelvo.msi" -i "$work/MsiShortcutProperty.idt"
authenticode "$work/msi/zelvo.msi"
mv "$work/msi/zelvo.msi" "$msi"

for f in "$setup" "$msi"; do
  minisign -S -s "$key" -m "$f" -x "$f.minisig" \
    -t "zelvo $version $(basename "$f")" </dev/null >/dev/null
done
if [ "$signed" = 1 ]; then
  echo "package-windows: Authenticode-signed with $ZELVO_AUTHENTICODE_CERT" >&2
else
  echo "package-windows: NOT Authenticode-signed (no ZELVO_AUTHENTICODE_CERT): SmartScreen" \
    "will warn before these installers run" >&2
fi
