#!/usr/bin/env bash
# The packages of `make package`: the Debian package's contents, control data, lintian
# and the AppStream and desktop-entry validators, the signatures, `cmake --install` with
# DESTDIR, and (as root) the package installed with apt-get and removed again. The
# per-user executable installs itself into a throwaway HOME.
# Usage: deb_test.sh <source dir> <development public key>
set -uo pipefail
src=$1
pub=$2
. "$(dirname "$0")/common.sh"
deb=$out/zelvo_${VERSION}_${DEB_ARCH}.deb
local_file=$out/zelvo-$VERSION-linux-$ARCH
for f in "$deb" "$local_file" "$deb.minisig" "$local_file.minisig"; do
  [ -f "$f" ] || missing "$f is missing"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Contents: what the desktop needs, nothing from the build tree.
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$tmp/contents"
for want in "-rwxr-xr-x root/root ./usr/bin/zelvo" \
  "-rw-r--r-- root/root ./usr/share/applications/$APP_ID.desktop" \
  "-rw-r--r-- root/root ./usr/share/metainfo/$APP_ID.metainfo.xml" \
  "-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/$APP_ID.png" \
  "-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/$APP_ID.png" \
  "-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/$APP_ID.png" \
  "-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" \
  "-rw-r--r-- root/root ./usr/share/doc/zelvo/copyright"; do
  grep -qxF -- "$want" "$tmp/contents" && ok "contains ${want##* }" || fail "no '$want' in the package"
done
! grep -q "build/" "$tmp/contents" || fail "build paths in the package"

# Control data: dependencies from dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libsodium23 libcurl4 libc6; do
  [[ $depends == *"$lib"* ]] && ok "depends on $lib" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = zelvo ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "package version"

dpkg-deb -x "$deb" "$tmp/root"
grep -qx "Exec=zelvo" "$tmp/root/usr/share/applications/$APP_ID.desktop" || fail "Exec is not zelvo"
grep -qx "Icon=$APP_ID" "$tmp/root/usr/share/applications/$APP_ID.desktop" || fail "Icon"
grep -qx "StartupWMClass=$APP_ID" "$tmp/root/usr/share/applications/$APP_ID.desktop" ||
  fail "StartupWMClass"
desktop-file-validate "$tmp/root/usr/share/applications/$APP_ID.desktop" &&
  ok "desktop-file-validate" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain "$tmp/root/usr/share/metainfo/$APP_ID.metainfo.xml" \
  >"$tmp/appstream" 2>&1 && ok "appstreamcli validate" || { cat "$tmp/appstream"; fail "appstreamcli validate"; }
file "$tmp/root/usr/bin/zelvo" | grep -q ", stripped" && ok "stripped" || fail "/usr/bin/zelvo is not stripped"

# The copyright file: every licence compiled in, each with its full text (neither is
# in /usr/share/common-licenses), and every part of the UI's and the host's code.
copyright=$tmp/root/usr/share/doc/zelvo/copyright
for part in $(sed -n '/"dependencies"/,/}/{/"dependencies"/d;s/^ *"\([^"]*\)".*/\1/p}' "$src/package.json") \
  nlohmann-json tailwindcss; do
  name=${part##*/}
  case $name in inter-tight) name="Inter Tight" ;; react-dom) name="React DOM" ;;
    react) name="React" ;; three) name="three.js" ;; tailwindcss) name="Tailwind CSS" ;; esac
  grep -q "$name" "$copyright" && ok "copyright names $name" || fail "copyright does not name $name ($part)"
done
grep -A1 -x "License: OFL-1.1" "$copyright" | grep -q "SIL OPEN FONT LICENSE Version 1.1" &&
  grep -q "^ THE FONT SOFTWARE IS PROVIDED \"AS IS\"" "$copyright" && ok "copyright has the OFL-1.1 text" ||
  fail "copyright lacks the OFL-1.1 text"
grep -A1 -x "License: Expat" "$copyright" | grep -q "Permission is hereby granted" &&
  grep -q '^ THE SOFTWARE IS PROVIDED "AS IS"' "$copyright" && ok "copyright has the Expat text" ||
  fail "copyright lacks the Expat text"

# The AppStream data a software centre shows.
metainfo=$tmp/root/usr/share/metainfo/$APP_ID.metainfo.xml
for want in '<binary>zelvo</binary>' '<url type="help">' '<url type="bugtracker">' '<developer id=' \
  '<screenshot type="default">' '<release version="'"$VERSION"'" date="'; do
  grep -qF -- "$want" "$metainfo" && ok "metainfo has $want" || fail "metainfo lacks $want"
done
for shot in $(sed -n 's|.*/screenshots/\([a-z]*\)\.png</image>.*|\1|p' "$metainfo"); do
  [ -f "$src/packaging/screenshots/$shot.png" ] || fail "screenshot $shot.png is not in packaging/screenshots"
done

# lintian: no error (warnings and notes are printed for reading).
if lintian --fail-on error --no-tag-display-limit "$deb" >"$tmp/lintian" 2>&1; then
  ok "lintian: no error"
else
  fail "lintian reports errors"
fi
cat "$tmp/lintian"

# Signatures with the key that signed them (the development key unless a release key did).
if [ -z "${ZELVO_SIGNING_KEY:-}" ]; then
  for f in "$deb" "$local_file"; do
    minisign -V -q -p "$pub" -m "$f" && ok "signature of ${f##*/}" || fail "signature of $f"
  done
fi

# The two kinds: the package's program leaves installing to apt, the per-user file
# installs itself.
home=$tmp/home
# apt owns the package's program: it refuses to install, update or remove itself.
for args in "--install" "--install --update" "--uninstall" "--uninstall --purge"; do
  # shellcheck disable=SC2086
  env -i HOME="$home" PATH=/usr/bin:/bin "$tmp/root/usr/bin/zelvo" $args >"$tmp/out" 2>&1
  status=$?
  if [ $status -eq 1 ] && grep -q "Debian package" "$tmp/out" && { [[ $args != --uninstall* ]] ||
    grep -q "sudo apt remove zelvo" "$tmp/out"; }; then
    ok "/usr/bin/zelvo $args refused: $(cat "$tmp/out")"
  else
    fail "/usr/bin/zelvo $args ($status): $(cat "$tmp/out")"
  fi
done
env -i HOME="$home" PATH=/usr/bin:/bin "$local_file" --install >"$tmp/out" 2>&1 &&
  [ "$(env -i HOME="$home" "$home/.local/bin/zelvo" --version)" = "Zelvo $VERSION" ] &&
  [ -f "$home/.local/share/applications/$APP_ID.desktop" ] &&
  ok "the per-user file installs itself" || fail "per-user install: $(cat "$tmp/out")"
# PATH here lacks ~/.local/bin: the install says so, with the line that fixes it.
grep -q "is not on your PATH.*export PATH=\"\$HOME/.local/bin:\$PATH\"" "$tmp/out" &&
  ok "PATH advice: $(grep 'is not on your PATH' "$tmp/out")" || fail "no PATH advice: $(cat "$tmp/out")"

# A development build installs beside the release's per-user install without taking
# its place: its own command, menu entry and icons; removing it leaves the release's.
dev=$src/build/dev/zelvo
if [ -x "$dev" ]; then
  rel_link=$(readlink "$home/.local/bin/zelvo")
  apps=$home/.local/share/applications
  icon=share/icons/hicolor/128x128/apps
  env -i HOME="$home" PATH=/usr/bin:/bin "$dev" --install >"$tmp/out" 2>&1
  if [ "$(readlink "$home/.local/bin/zelvo")" = "$rel_link" ] &&
    [[ $(readlink "$home/.local/bin/zelvo-dev") == "$home/.local/share/gg.zelvo.desktop.dev/versions/"* ]] &&
    grep -qx "Name=Zelvo" "$apps/$APP_ID.desktop" &&
    grep -qx "Name=Zelvo (development)" "$apps/gg.zelvo.desktop.dev.desktop" &&
    grep -qx "Exec=$home/.local/bin/zelvo-dev" "$apps/gg.zelvo.desktop.dev.desktop" &&
    grep -qx "Exec=$home/.local/bin/zelvo" "$apps/$APP_ID.desktop" &&
    ! cmp -s "$home/.local/$icon/$APP_ID.png" "$home/.local/$icon/gg.zelvo.desktop.dev.png"; then
    ok "a development install has its own command, menu entry and icons"
  else
    fail "development install beside the release's: $(cat "$tmp/out"); $(ls -l "$home/.local/bin")"
  fi
  env -i HOME="$home" PATH=/usr/bin:/bin "$home/.local/bin/zelvo-dev" --uninstall >"$tmp/out" 2>&1 &&
    [ ! -e "$home/.local/bin/zelvo-dev" ] && [ ! -e "$apps/gg.zelvo.desktop.dev.desktop" ] &&
    [ "$(readlink "$home/.local/bin/zelvo")" = "$rel_link" ] && [ -f "$apps/$APP_ID.desktop" ] &&
    ok "removing the development install leaves the release's" ||
    fail "development --uninstall: $(cat "$tmp/out")"
else
  echo "SKIP: no development build at $dev (make test-package builds it)"
fi

# A distribution's own build (what cmake --install puts in bin/ unless told deb): its
# package manager installs, updates and removes it.
env -i HOME="$home" PATH=/usr/bin:/bin "$release/distro/zelvo" --uninstall >"$tmp/out" 2>&1
[ $? -eq 1 ] && grep -q "distribution's package" "$tmp/out" && [ -e "$home/.local/bin/zelvo" ] &&
  ok "the distribution's kind leaves removing to its package manager" ||
  fail "distro kind --uninstall: $(cat "$tmp/out")"

# cmake --install with DESTDIR, as a distributor runs it.
DESTDIR=$tmp/destdir cmake --install "$release" --prefix /usr >/dev/null &&
  [ -x "$tmp/destdir/usr/bin/zelvo" ] && [ -f "$tmp/destdir/usr/share/applications/$APP_ID.desktop" ] &&
  ok "cmake --install with DESTDIR" || fail "cmake --install with DESTDIR"

# Installed and removed with apt-get, as root only, and only when no other zelvo is there.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package needs root (run as root, as CI does)"
elif dpkg-query -W zelvo >/dev/null 2>&1; then
  echo "SKIP: a zelvo package is installed on this machine already; not touching it"
else
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    >"$tmp/apt" 2>&1; then
    ok "apt-get install"
    [ "$(/usr/bin/zelvo --version)" = "Zelvo $VERSION" ] && ok "/usr/bin/zelvo --version" ||
      fail "/usr/bin/zelvo --version"
    [ -f "/usr/share/icons/hicolor/256x256/apps/$APP_ID.png" ] || fail "icon not installed"
  else
    cat "$tmp/apt"
    fail "apt-get install"
  fi
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq zelvo >"$tmp/apt" 2>&1 && ok "apt-get remove" ||
    { cat "$tmp/apt"; fail "apt-get remove"; }
  [ ! -e /usr/bin/zelvo ] && [ ! -e "/usr/share/applications/$APP_ID.desktop" ] &&
    ok "nothing left after removal" || fail "files left after removal"
fi

[ $fails -eq 0 ] || { echo "$fails failure(s)" >&2; exit 1; }
