#!/usr/bin/env bash
# Packs the release build in build/release: build/packages/zelvo_<version>_<arch>.deb
# (CPack) and build/packages/zelvo-<version>-linux-<arch> (the stripped executable of
# the per-user kind); and the Windows release build, build/windows/zelvo.exe, as
# zelvo_<version>_x64-setup.exe (NSIS) and zelvo_<version>_x64.msi
# (scripts/package-windows.sh). Each is signed with minisign beside it (.minisig).
#
# The signing key: ZELVO_SIGNING_KEY names a release secret key; without it the
# development key pair of build/dev/updater-key is used (made here when missing),
# the one the development service signs with and test builds trust.
set -euo pipefail
cd "$(dirname "$0")/.."
release=build/release
out=build/packages
# shellcheck source=/dev/null
. "$release/packaging/package.env"

key=${ZELVO_SIGNING_KEY:-}
if [ -z "$key" ]; then
  key=build/dev/updater-key/zelvo.key
  if [ ! -f "$key" ] || [ ! -f build/dev/updater-key/zelvo.pub ]; then
    mkdir -p build/dev/updater-key
    rm -f "$key" build/dev/updater-key/zelvo.pub
    minisign -G -W -p build/dev/updater-key/zelvo.pub -s "$key" </dev/null >/dev/null
  fi
  echo "package: signing with the development key $key" >&2
fi
[ -f "$key" ] || { echo "package: no secret key at $key" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
# The GUI's libraries are those of the shared object inside the executable, where
# CPack's own dpkg-shlibdeps run would not look: dpkg-shlibdeps reads both here.
shlibs=$(mktemp -d)
trap 'rm -rf "$shlibs"' EXIT
mkdir -p "$shlibs/debian"
printf 'Source: zelvo\n\nPackage: zelvo\nArchitecture: any\n' >"$shlibs/debian/control"
root=$PWD
depends=$(cd "$shlibs" && dpkg-shlibdeps -O -e"$root/$release/src/linux/zelvo-gui.so" \
  -e"$root/$release/deb/zelvo" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
(cd "$release" && cpack -G DEB -B "$PWD/../packages/.cpack" -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
  -D CPACK_DEBIAN_PACKAGE_DEPENDS="$depends" >/dev/null)
mv "$out"/.cpack/zelvo_"$VERSION"_"$DEB_ARCH".deb "$out"/
rm -rf "$out/.cpack"

local_file="$out/zelvo-$VERSION-linux-$ARCH"
"${STRIP:-strip}" -o "$local_file" "$release/zelvo"
chmod 0755 "$local_file"

for f in "$out/zelvo_${VERSION}_${DEB_ARCH}.deb" "$local_file"; do
  minisign -S -s "$key" -m "$f" -x "$f.minisig" \
    -t "zelvo $VERSION $(basename "$f")" </dev/null >/dev/null
done
# The Windows packages, from the Windows release build (make windows).
win_exe=${ZELVO_WINDOWS_EXE:-build/windows/zelvo.exe}
[ -f "$win_exe" ] || { echo "package: no Windows build at $win_exe (make windows)" >&2; exit 1; }
./scripts/package-windows.sh "$win_exe" "$VERSION" "$out" "$key"
ls -l "$out"
