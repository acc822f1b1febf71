#!/usr/bin/env bash
# The packages install on the oldest current LTS bases: Debian 12, Ubuntu 22.04 and
# Ubuntu 24.04. Checks the Debian package's Depends and the versioned symbols of the
# executables and of the GUI inside them against what each release ships (the table
# below), and that no libcurl function newer than the oldest of them is called.
# Usage: lts_test.sh <source dir>
set -uo pipefail
src=$1
. "$(dirname "$0")/common.sh"
deb=$out/zelvo_${VERSION}_${DEB_ARCH}.deb
local_file=$out/zelvo-$VERSION-linux-$ARCH
gui=$release/src/linux/zelvo-gui.so
for f in "$deb" "$local_file" "$gui"; do [ -f "$f" ] || missing "$f is missing"; done

releases=(debian-12 ubuntu-22.04 ubuntu-24.04)
# What each release has, with its updates (WebKitGTK comes through the security
# updates of all three, at 2.48 or later). On 24.04 libcurl4, libgtk-3-0 and
# libglib2.0-0 are t64 packages that provide these names at their own version.
# symbol version / package    debian-12  ubuntu-22.04  ubuntu-24.04
table="
GLIBC                         2.36       2.35          2.39
GLIBCXX                       3.4.30     3.4.30        3.4.33
CXXABI                        1.3.13     1.3.13        1.3.15
libc6                         2.36       2.35          2.39
libstdc++6                    12.2.0     12.3.0        14.2.0
libgcc-s1                     12.2.0     12.3.0        14.2.0
libcurl4                      7.88.1     7.81.0        8.5.0
libwebkit2gtk-4.1-0           2.48.0     2.48.0        2.48.0
libjavascriptcoregtk-4.1-0    2.48.0     2.48.0        2.48.0
libgtk-3-0                    3.24.38    3.24.33       3.24.41
libgdk-pixbuf-2.0-0           2.42.10    2.42.8        2.42.10
libcairo2                     1.16.0     1.16.0        1.18.0
libglib2.0-0                  2.74.6     2.72.4        2.80.0
libsecret-1-0                 0.20.5     0.20.5        0.21.4
libsodium23                   1.0.18     1.0.18        1.0.18
libsoup-3.0-0                 3.2.3      3.0.7         3.4.4
libbrotli1                    1.0.9      1.0.9         1.1.0
libx11-6                      2:1.8.4    2:1.7.5       2:1.8.7
libegl1                       1.6.0      1.4.0         1.7.0
"
# libcurl's symbols carry no version of their own: the functions after 7.81.0.
newer_curl="curl_easy_header:7.83.0 curl_easy_nextheader:7.83.0 curl_ws_recv:7.86.0
  curl_ws_send:7.86.0 curl_ws_meta:7.86.0 curl_multi_get_handles:8.4.0
  curl_multi_waitfds:8.8.0 curl_easy_ssls_import:8.12.0 curl_easy_ssls_export:8.12.0"

has() { # <name> <release index> -> version, or nothing
  awk -v n="$1" -v i="$2" '$1 == n { print $(i + 2) }' <<<"$table"
}

# Depends: each clause (one of its alternatives) satisfied on every release.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package has no Depends"
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  clause=$(sed 's/^ *//; s/ *$//' <<<"$clause")
  for i in "${!releases[@]}"; do
    satisfied=0 why=""
    IFS='|' read -ra alts <<<"$clause"
    for alt in "${alts[@]}"; do
      name=$(awk '{print $1}' <<<"$alt")
      have=$(has "$name" "$i")
      if [ -z "$have" ]; then
        why="$name is not in the table of releases (add what each release ships)"
        continue
      fi
      if [[ $alt =~ \(\>=\ *([^\)]+)\) ]]; then
        need=${BASH_REMATCH[1]}
        if dpkg --compare-versions "$need" le "$have"; then satisfied=1
        else why="$name $have < $need"; fi
      elif [[ $alt == *"("* ]]; then
        why="an unexpected relation: $alt"
      else
        satisfied=1
      fi
    done
    [ $satisfied -eq 1 ] || fail "${releases[$i]}: Depends '$clause': $why"
  done
done
ok "Depends checked against ${releases[*]}: $depends"

# Versioned symbols of every object that runs.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
objects=("$tmp/root/usr/bin/zelvo" "$local_file" "$gui")
symbols=$(objdump -T "${objects[@]}" 2>/dev/null)
for prefix in GLIBC GLIBCXX CXXABI; do
  newest=$(grep -o "\b${prefix}_[0-9][0-9.]*" <<<"$symbols" | sed "s/^${prefix}_//" | sort -uV | tail -1)
  [ -n "$newest" ] || { fail "no ${prefix} symbols found"; continue; }
  for i in "${!releases[@]}"; do
    have=$(has "$prefix" "$i")
    dpkg --compare-versions "$newest" le "$have" ||
      fail "${releases[$i]} has ${prefix}_$have, the program needs ${prefix}_$newest: $(
        grep "${prefix}_$newest\b" <<<"$symbols" | awk '{print $NF}' | sort -u | head -3 | tr '\n' ' ')"
  done
  ok "${prefix}_$newest at most on every release"
done
curl_floor=$(for i in "${!releases[@]}"; do has libcurl4 "$i"; done | sort -V | head -1)
for entry in $newer_curl; do
  fn=${entry%%:*} since=${entry#*:}
  if grep -Eq "[[:space:]]$fn$" <<<"$symbols" && dpkg --compare-versions "$since" gt "$curl_floor"; then
    fail "$fn needs libcurl $since; the oldest release has $curl_floor"
  fi
done
ok "no libcurl function newer than $curl_floor"

[ $fails -eq 0 ] || { echo "$fails failure(s)" >&2; exit 1; }
