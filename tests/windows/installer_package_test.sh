#!/usr/bin/env bash
# The Windows packages of `make package`: both present with their signatures, the NSIS
# installer a 64-bit program, the MSI for x64 and per user, and the program in each
# recording its own package kind. (installer_test.sh runs the installers under Wine.)
# Usage: installer_package_test.sh <source dir> <development public key>
set -uo pipefail
src=$1
pub=$2
. "$(dirname "$0")/../package/common.sh"
setup=$out/zelvo_${VERSION}_x64-setup.exe
msi=$out/zelvo_${VERSION}_x64.msi
for f in "$setup" "$msi" "$setup.minisig" "$msi.minisig"; do
  [ -f "$f" ] || missing "$f is missing"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for f in "$setup" "$msi"; do
  r=$(minisign -V -p "$pub" -m "$f" 2>&1)
  [[ $r == *"Trusted comment: zelvo $VERSION $(basename "$f")"* ]] && ok "$(basename "$f"): signature" ||
    fail "$(basename "$f"): $r"
done
"$src/scripts/package-windows.sh" --check-installer "$setup" && ok "the NSIS installer is 64-bit" ||
  fail "the NSIS installer is not a 64-bit program"
msiextract -C "$tmp/msi" "$msi" >/dev/null
exe=$(find "$tmp/msi" -iname zelvo.exe | head -1)
off=$(grep -obUaF zelvo-bundle-type: "$exe" | cut -d: -f1)
[ -n "$off" ] && [ "$(dd if="$exe" bs=1 skip=$((off + 18)) count=16 status=none | tr -d '\0')" = msi ] &&
  ok "the MSI's program says msi" || fail "the MSI's program does not say msi"
"$src/scripts/package-windows.sh" --check-installer "$exe" && ok "the MSI's program is 64-bit" ||
  fail "the MSI's program is not 64-bit"
msiinfo export "$msi" Property | tr -d '\r' | grep -qxF $'MSIINSTALLPERUSER\t1' &&
  ok "the MSI installs per user" || fail "the MSI is not per user"
msiinfo export "$msi" Property | tr -d '\r' | grep -qxF $'ProductVersion\t'"${VERSION%%[-+]*}" &&
  ok "the MSI's version" || fail "the MSI's ProductVersion"
[ "$fails" -eq 0 ] || { echo "$fails checks failed" >&2; exit 1; }
echo "all checks passed"
