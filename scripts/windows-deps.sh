#!/usr/bin/env bash
# Builds the Windows host's libraries with mingw-w64, static, from Debian's own source
# packages with Debian's patches applied: libsodium, brotli, curl (Schannel and zlib)
# and googletest, and cpp-httplib's whole header for the test servers. Each is built
# once per source version; with nothing changed this does nothing. The source version is the one of the Linux build's own package, so both
# hosts build against the same code.
#
#   windows-deps.sh [PREFIX]   (default: build/windows-deps)
#
# The sources come through a private APT configuration that copies this machine's own
# Debian sources with the deb-src type added; the machine's configuration is untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
prefix=$(realpath -m "${1:-build/windows-deps}")
work=$prefix/work
host=x86_64-w64-mingw32
jobs=$(nproc)
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# Source package, the Linux package whose source version is wanted.
packages=(libsodium:libsodium-dev brotli:libbrotli-dev curl:libcurl4-openssl-dev
  googletest:libgtest-dev cpp-httplib:libcpp-httplib-dev)

source_version() {
  local v
  v=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null) || v=""
  [ -n "$v" ] || { echo "windows-deps: $1 is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
  echo "$v"
}

# --- the private APT configuration -------------------------------------------------
apt_dir=$prefix/apt
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State=$apt_dir/state" -o "Dir::State::Lists=$apt_dir/state/lists"
  -o "Dir::State::status=$apt_dir/state/status" -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

# Only the Debian suites of this release (their suite names begin with its code name);
# another vendor's repository may publish no sources.
make_apt_config() {
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/state/status"
  : >"$apt_dir/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    awk -v c="$codename" '$1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if (index($(i + 1), c) == 1) { print; sub(/^deb/, "deb-src"); print } }' \
      /etc/apt/sources.list >"$apt_dir/sources.list"
  fi
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v c="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      { keep = 0; n = split($0, lines, "\n")
        for (j = 1; j <= n; j++) if (lines[j] ~ /^Suites:/) { split(lines[j], s, " "); if (index(s[2], c) == 1) keep = 1 }
        if (!keep) next
        out = ""
        for (j = 1; j <= n; j++) {
          l = lines[j]
          if (l ~ /^Types:/ && l !~ /deb-src/) l = l " deb-src"
          if (l ~ /^Enabled: *no/) { keep = 0 }
          out = out l "\n"
        }
        if (keep) printf "%s\n", out }' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '$1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if (index($(i + 1), c) == 1) { print; sub(/^deb/, "deb-src"); print } }' \
      "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  if ! grep -rqs . "$apt_dir/sources.list" "$apt_dir/sources.list.d"; then
    echo "windows-deps: found no Debian sources for \"$codename\" in /etc/apt" >&2
    exit 1
  fi
  echo "windows-deps: reading the source index" >&2
  apt-get "${apt_opts[@]}" -qq update
}

# Fetches and unpacks PACKAGE at VERSION (Debian's patches applied) into $work/PACKAGE.
unpack() {
  local pkg=$1 ver=$2
  compgen -G "$apt_dir/state/lists/*_Sources*" >/dev/null || make_apt_config
  rm -rf "$work/$pkg" "$work/dl-$pkg"
  mkdir -p "$work/dl-$pkg"
  if ! (cd "$work/dl-$pkg" && apt-get "${apt_opts[@]}" -qq --only-source --download-only source "$pkg=$ver" >/dev/null); then
    echo "windows-deps: source $pkg $ver is not in the archive; refreshing the index" >&2
    make_apt_config
    (cd "$work/dl-$pkg" && apt-get "${apt_opts[@]}" -qq --only-source --download-only source "$pkg=$ver" >/dev/null)
  fi
  dpkg-source --no-check -x "$work/dl-$pkg"/*.dsc "$work/$pkg" >/dev/null
}

build_libsodium() {
  local s=$work/libsodium
  (cd "$s" && autoreconf -fi >/dev/null 2>&1 &&
    ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-pie --disable-ssp >/dev/null &&
    make -s -j"$jobs" >/dev/null && make -s install >/dev/null)
}

build_brotli() {
  local s=$work/brotli
  cmake -S "$s" -B "$s/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBROTLI_DISABLE_TESTS=ON >/dev/null
  cmake --build "$s/_build" -j "$jobs" >/dev/null
  cmake --install "$s/_build" >/dev/null
  # Only the static libraries, under the names that its pkg-config files give, so
  # nothing links a DLL by mistake.
  rm -f "$prefix"/lib/libbrotli*.dll.a "$prefix"/bin/libbrotli*.dll
  local l
  for l in common dec enc; do
    mv "$prefix/lib/libbrotli$l-static.a" "$prefix/lib/libbrotli$l.a"
  done
}

build_curl() {
  local s=$work/curl
  # Debian's last two patches only rename the library for its other TLS flavours; its
  # own build takes them off the same way.
  (cd "$s" && patch -s -R -p1 <debian/patches/99_nss.patch && patch -s -R -p1 <debian/patches/90_gnutls.patch)
  # Schannel for TLS and zlib for compressed answers; nothing else the relay and the
  # updater do not use.
  (cd "$s" && autoreconf -fi >/dev/null 2>&1 &&
    ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --with-schannel --without-openssl --with-zlib=/usr/$host \
      --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 \
      --without-librtmp --without-libssh2 --without-ngtcp2 --without-nghttp3 \
      --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
      --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher \
      --disable-mqtt --disable-smb --disable-manual --disable-docs >/dev/null &&
    make -s -j"$jobs" -C lib >/dev/null && make -s -C lib install >/dev/null &&
    make -s -C include install >/dev/null && install -m 644 libcurl.pc "$prefix/lib/pkgconfig/")
}

build_googletest() {
  local s=$work/googletest
  cmake -S "$s" -B "$s/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$s/_build" -j "$jobs" >/dev/null
  cmake --install "$s/_build" >/dev/null
}

# Debian's package splits the header into a compiled library; its source holds the
# whole single header, which is all a Windows test server needs.
build_cpp-httplib() {
  mkdir -p "$prefix/include/cpp-httplib"
  install -m 644 "$work/cpp-httplib/httplib.h" "$prefix/include/cpp-httplib/httplib.h"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
Name: cpp-httplib
Description: cpp-httplib's single header from Debian's source package, for Windows
Version: ${ver%%+*}
Cflags: -I$prefix/include/cpp-httplib
Libs: -lws2_32 -lcrypt32
EOF
}

mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/stamps" "$work"
for entry in "${packages[@]}"; do
  pkg=${entry%%:*}
  ver=$(source_version "${entry#*:}")
  stamp=$prefix/stamps/$pkg
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$ver" ]; then
    continue
  fi
  echo "windows-deps: building $pkg $ver" >&2
  start=$SECONDS
  unpack "$pkg" "$ver"
  "build_$pkg"
  echo "$ver" >"$stamp"
  rm -rf "$work/dl-$pkg"
  echo "windows-deps: $pkg $ver built in $((SECONDS - start)) s" >&2
done

# nlohmann-json is header-only: Debian's headers, seen by the cross build without the
# rest of /usr/include. (Debian's httplib.h there is only its compiled library's half.)
rm -f "$prefix/include/httplib.h"
[ -e "$prefix/include/nlohmann" ] || ln -s /usr/include/nlohmann "$prefix/include/nlohmann"
