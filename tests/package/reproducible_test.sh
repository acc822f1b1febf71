#!/usr/bin/env bash
# Two package builds of one commit are the same bytes: the packaging step run again
# (another second, another time zone) gives identical Linux packages, debug symbols
# and signatures; a fresh configure elsewhere gives identical metadata. The AppStream
# release dates are the changelog's, never the build's.
# Usage: reproducible_test.sh <source dir>
set -uo pipefail
src=$1
. "$(dirname "$0")/common.sh"
[ -n "$(ls "$out"/*.deb 2>/dev/null)" ] || missing "no packages in $out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cp -a "$out" "$tmp/first"
sleep 1
if (cd "$src" && TZ=Pacific/Kiritimati ./scripts/package.sh >"$tmp/again.log" 2>&1); then
  for f in "$tmp"/first/*; do
    name=${f##*/}
    # The Windows installers carry the tools' own build times and package codes
    # (makensis, wixl): not yet reproducible, so only the Linux packages are held to it.
    case $name in *_x64-setup.exe* | *_x64.msi*) continue ;; esac
    cmp -s "$f" "$out/$name" && ok "$name: same bytes" || fail "$name differs between two package runs"
  done
  [ "$(ls "$out" | wc -l)" -eq "$(ls "$tmp/first" | wc -l)" ] || fail "the runs made different files"
else
  cat "$tmp/again.log"
  fail "the second package run failed"
fi

# A fresh configure, at another time, in another folder: the same metadata.
if TZ=America/Adak cmake -S "$src" -B "$tmp/cfg" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZELVO_BUILD_TESTS=OFF -DZELVO_SERVICE_ORIGIN=https://zelvo.gg -DZELVO_DIST_DIR="$src/dist" \
  >"$tmp/cfg.log" 2>&1; then
  for f in "$APP_ID.metainfo.xml" "$APP_ID.desktop" changelog zelvo.1; do
    cmp -s "$release/packaging/$f" "$tmp/cfg/packaging/$f" && ok "$f: same bytes from a fresh configure" ||
      fail "$f differs between two configures"
  done
else
  cat "$tmp/cfg.log"
  fail "a fresh configure failed"
fi

# The release dates are those of the changelog.
metainfo=$release/packaging/$APP_ID.metainfo.xml
while read -r version date; do
  want=$(date -u -d "$date" +%Y-%m-%d)
  grep -q "<release version=\"$version\" date=\"$want\"" "$metainfo" &&
    ok "release $version dated $want, as the changelog says" ||
    fail "release $version: no date $want in the metainfo"
done < <(sed -n 's/^zelvo (\([^)]*\)).*/\1/p; s/^ -- .*>  //p' "$src/packaging/changelog" | paste - -)
grep -c '<release ' "$metainfo" | grep -qx "$(grep -c '^zelvo (' "$src/packaging/changelog")" ||
  fail "the metainfo and the changelog list different releases"

[ $fails -eq 0 ] || { echo "$fails failure(s)" >&2; exit 1; }
