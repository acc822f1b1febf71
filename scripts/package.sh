#!/usr/bin/env bash
# Packs the release build in build/release: build/packages/zelvo_<version>_<arch>.deb
# (CPack) and build/packages/zelvo-<version>-linux-<arch> (the stripped executable of
# the per-user kind), and the Windows release build, build/windows/zelvo.exe, as
# zelvo_<version>_x64-setup.exe (NSIS) and zelvo_<version>_x64.msi
# (scripts/package-windows.sh), each signed with minisign beside it (.minisig), and the debug
# symbols of each (zelvo-dbgsym_<version>_<arch>.deb, installed beside the package;
# zelvo-<version>-linux-<arch>.debug.tar.xz for the per-user file), found by build ID.
#
# The same build gives the same bytes: every time stamp is SOURCE_DATE_EPOCH, by
# default the date of the newest entry of packaging/changelog.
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
grep -qx 'ZELVO_INSTALL_KIND:STRING=deb' "$release/CMakeCache.txt" || {
  echo "package: $release installs another kind than the Debian package's; run make package" >&2
  exit 1
}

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

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
fi
export SOURCE_DATE_EPOCH
umask 022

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
touch -d "@$SOURCE_DATE_EPOCH" "$local_file"

# Debug symbols: each object's own, under /usr/lib/debug/.build-id/, where gdb and
# debuginfod-style tools look them up by the build ID a crash report names. The GUI's
# shared object is the same in both kinds.
build_id() { readelf -n "$1" | sed -n 's/.*Build ID: //p'; }
debug_tree() { # <root> <object>...
  local root=$1 obj id
  shift
  for obj in "$@"; do
    id=$(build_id "$obj")
    [ -n "$id" ] || { echo "package: $obj has no build ID" >&2; exit 1; }
    mkdir -p "$root/usr/lib/debug/.build-id/${id:0:2}"
    objcopy --only-keep-debug --compress-debug-sections "$obj" \
      "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    echo "$id"
  done
}
gui=$release/src/linux/zelvo-gui.so
dbg=$shlibs/dbgsym
ids=$(debug_tree "$dbg" "$release/deb/zelvo" "$gui" | tr '\n' ' ')
mkdir -p "$dbg/DEBIAN"
cat >"$dbg/DEBIAN/control" <<EOF
Package: zelvo-dbgsym
Source: zelvo
Version: $VERSION
Architecture: $DEB_ARCH
Maintainer: Zelvo <desktop@zelvo.gg>
Installed-Size: $(du -sk --exclude=DEBIAN "$dbg" | cut -f1)
Depends: zelvo (= $VERSION)
Section: debug
Priority: optional
Description: debug symbols for zelvo
Auto-Built-Package: debug-symbols
Build-Ids: ${ids% }
EOF
find "$dbg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$dbg" "$out/zelvo-dbgsym_${VERSION}_${DEB_ARCH}.deb" >/dev/null
ldbg=$shlibs/local-debug
debug_tree "$ldbg" "$release/zelvo" "$gui" >/dev/null
(cd "$ldbg" && find usr -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} + &&
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf - usr) | xz -9 -T1 >"$local_file.debug.tar.xz"

for f in "$out/zelvo_${VERSION}_${DEB_ARCH}.deb" "$local_file"; do
  minisign -S -s "$key" -m "$f" -x "$f.minisig" \
    -t "zelvo $VERSION $(basename "$f")" </dev/null >/dev/null
done
# The Windows packages, from the Windows release build (make windows).
win_exe=${ZELVO_WINDOWS_EXE:-build/windows/zelvo.exe}
[ -f "$win_exe" ] || { echo "package: no Windows build at $win_exe (make windows)" >&2; exit 1; }
./scripts/package-windows.sh "$win_exe" "$VERSION" "$out" "$key"
ls -l "$out"
