#!/usr/bin/env bash
# The hardening of every binary the packages ship, read from the objects themselves:
# the Debian package's /usr/bin/zelvo, the per-user file, and the GUI's shared object
# carried inside each. Each must be position-independent with full RELRO, immediate
# binding, no text relocations and no executable stack; call the stack protector and
# glibc's fortified functions; carry a build ID; be stripped, with its debug symbols
# in the debug package (or the per-user file's debug archive) under that build ID.
# Usage: hardening_test.sh <source dir>
set -uo pipefail
src=$1
. "$(dirname "$0")/common.sh"
deb=$out/zelvo_${VERSION}_${DEB_ARCH}.deb
dbgsym=$out/zelvo-dbgsym_${VERSION}_${DEB_ARCH}.deb
local_file=$out/zelvo-$VERSION-linux-$ARCH
local_debug=$local_file.debug.tar.xz
for f in "$deb" "$dbgsym" "$local_file" "$local_debug"; do
  [ -f "$f" ] || missing "$f is missing"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/deb"
dpkg-deb -x "$dbgsym" "$tmp/dbg"
mkdir -p "$tmp/ldbg" && tar -xJf "$local_debug" -C "$tmp/ldbg"

# The GUI's shared object inside an executable: the second ELF image in the file; its
# size is where its section headers end (e_shoff + e_shnum * e_shentsize).
u() { od -An -t "u$2" -j "$1" -N "$2" "$3" | tr -d ' '; }
embedded() { # <executable> <output>
  local off shoff shentsize shnum
  off=$(grep -obUaP '\x7fELF\x02\x01\x01' "$1" | sed -n '2s/:.*//p')
  [ -n "$off" ] || return 1
  shoff=$(u $((off + 0x28)) 8 "$1")
  shentsize=$(u $((off + 0x3a)) 2 "$1")
  shnum=$(u $((off + 0x3c)) 2 "$1")
  dd if="$1" of="$2" iflag=skip_bytes,count_bytes skip="$off" count=$((shoff + shnum * shentsize)) \
    status=none
}

check() { # <name> <object> <kind: exe|lib> <debug root>
  local name=$1 obj=$2 kind=$3 debug=$4 dyn phdr syms id
  dyn=$(readelf -dW "$obj")
  phdr=$(readelf -lW "$obj")
  syms=$(readelf --dyn-syms -W "$obj")
  local bad=()
  grep -q 'GNU_RELRO' <<<"$phdr" || bad+=("no RELRO segment")
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dyn" || bad+=("no BIND_NOW")
  grep -q 'TEXTREL' <<<"$dyn" && bad+=("text relocations")
  grep -E 'GNU_STACK' <<<"$phdr" | grep -q 'RWE' && bad+=("executable stack")
  if [ "$kind" = exe ]; then
    readelf -hW "$obj" | grep -q 'Type: *DYN' || bad+=("not position-independent")
    grep -Eq '\(FLAGS_1\).*PIE' <<<"$dyn" || bad+=("no PIE flag")
  fi
  grep -q ' __stack_chk_fail' <<<"$syms" || bad+=("no stack protector")
  grep -Eq ' __[a-z0-9_]+_chk(@| |$)' <<<"$(grep -v __stack_chk_fail <<<"$syms")" ||
    bad+=("no fortified function")
  readelf -SW "$obj" | grep -q ' \.symtab ' && bad+=("not stripped")
  id=$(readelf -nW "$obj" | sed -n 's/.*Build ID: //p')
  if [ -z "$id" ]; then
    bad+=("no build ID")
  else
    local file=$debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    if [ ! -f "$file" ]; then
      bad+=("no debug symbols for build ID $id")
    else
      [ "$(readelf -nW "$file" 2>/dev/null | sed -n 's/.*Build ID: //p')" = "$id" ] ||
        bad+=("the debug file's build ID differs")
      readelf -SW "$file" 2>/dev/null | grep -q ' \.debug_info ' || bad+=("the debug file has no .debug_info")
      readelf -SW "$file" 2>/dev/null | grep -q ' \.symtab ' || bad+=("the debug file has no symbols")
    fi
  fi
  local what="full RELRO, BIND_NOW, stack protector, fortify, build ID, debug symbols"
  [ "$kind" = exe ] && what="PIE, $what"
  if [ ${#bad[@]} -eq 0 ]; then ok "$name: $what"
  else fail "$name: $(IFS=,; echo "${bad[*]}")"; fi
}

check "deb /usr/bin/zelvo" "$tmp/deb/usr/bin/zelvo" exe "$tmp/dbg"
embedded "$tmp/deb/usr/bin/zelvo" "$tmp/deb-gui.so" || fail "no GUI inside /usr/bin/zelvo"
check "deb GUI inside /usr/bin/zelvo" "$tmp/deb-gui.so" lib "$tmp/dbg"
check "per-user file" "$local_file" exe "$tmp/ldbg"
embedded "$local_file" "$tmp/local-gui.so" || fail "no GUI inside the per-user file"
check "GUI inside the per-user file" "$tmp/local-gui.so" lib "$tmp/ldbg"
cmp -s "$tmp/deb-gui.so" "$tmp/local-gui.so" && ok "both kinds carry the same GUI" ||
  fail "the two kinds carry different GUIs"

# The debug package belongs to the package: same version, depends on it exactly.
[ "$(dpkg-deb -f "$dbgsym" Depends)" = "zelvo (= $VERSION)" ] && ok "zelvo-dbgsym depends on zelvo (= $VERSION)" ||
  fail "zelvo-dbgsym Depends: $(dpkg-deb -f "$dbgsym" Depends)"

[ $fails -eq 0 ] || { echo "$fails failure(s)" >&2; exit 1; }
