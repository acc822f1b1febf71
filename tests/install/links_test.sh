#!/bin/sh
# `zelvo --install` in a throwaway HOME among links and leftovers that Zelvo did not make:
# a versions folder that is a link, links planted at the temporary names, a link on
# PATH to another program. Nothing outside the install is written or removed.
# Usage: links_test.sh <zelvo> <application identifier> <version>
set -u
zelvo=$1
id=$2
version=$3
# The command the install puts on PATH: development builds have their own.
case $id in *.dev) command=zelvo-dev ;; *) command=zelvo ;; esac
fail() { echo "FAIL: $*" >&2; exit 1; }
fresh() {
  HOME=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-links-XXXXXX") || fail "mktemp"
  export HOME
  unset XDG_DATA_HOME XDG_CACHE_HOME
  data=$HOME/.local/share
  versions=$data/$id/versions
  mkdir -p "$data/$id"
}
trap 'rm -rf "$HOME"' EXIT

# A versions folder that is a link is refused, and what it points at is left whole.
fresh
mkdir -p "$HOME/Documents/$version" "$HOME/Documents/0.1.0" "$HOME/Documents/taxes"
echo keep >"$HOME/Documents/notes.txt"
echo keep >"$HOME/Documents/0.1.0/zelvo"
echo keep >"$HOME/Documents/0.1.0/zelvo.part"
ln -s "$HOME/Documents" "$versions"
out=$("$zelvo" --install 2>&1) && fail "--install went through a linked versions folder"
echo "$out" | grep -q "is a symbolic link" || fail "no clear reason: $out"
expected=$(printf '%s\n' "$version" 0.1.0 notes.txt taxes | sort | tr '\n' ' ')
[ "$(ls "$HOME/Documents" | sort | tr '\n' ' ')" = "$expected" ] ||
  fail "the linked folder changed: $(ls "$HOME/Documents")"
[ -f "$HOME/Documents/0.1.0/zelvo.part" ] && [ -f "$HOME/Documents/0.1.0/zelvo" ] ||
  fail "files inside the linked folder went"
[ ! -e "$HOME/.local/bin/$command" ] || fail "a refused install made the link"
rm -rf "$HOME"

# Inside a real versions folder, only what the installer made goes: older versions'
# programs and half-written copies; not a linked entry, not a user's own files. The
# newest real version stays as the one step back.
fresh
mkdir -p "$versions/0.0.0" "$versions/0.0.1" "$versions/0.0.2" "$versions/photos" \
  "$HOME/elsewhere/0.0.3"
echo old >"$versions/0.0.0/zelvo"
echo old >"$versions/0.0.1/zelvo"
echo mine >"$versions/0.0.1/diary.txt"
echo mine >"$versions/photos/cat.jpg"
touch -d '2 days ago' "$versions/0.0.0/zelvo" "$versions/0.0.1/zelvo"
echo previous >"$versions/0.0.2/zelvo"
touch -d '1 day ago' "$versions/0.0.2/zelvo"
echo keep >"$HOME/elsewhere/0.0.3/zelvo"
echo keep >"$HOME/elsewhere/0.0.3/zelvo.part"
ln -s "$HOME/elsewhere/0.0.3" "$versions/0.0.3"
"$zelvo" --install >/dev/null || fail "--install"
[ -x "$versions/$version/zelvo" ] || fail "not installed"
[ -f "$versions/0.0.2/zelvo" ] || fail "the step back went"
[ ! -e "$versions/0.0.0" ] || fail "an old version stayed"
[ ! -e "$versions/0.0.1/zelvo" ] && [ -f "$versions/0.0.1/diary.txt" ] ||
  fail "the prune removed too much or too little in 0.0.1"
[ -f "$versions/photos/cat.jpg" ] || fail "a user's folder went"
[ -f "$HOME/elsewhere/0.0.3/zelvo" ] && [ -f "$HOME/elsewhere/0.0.3/zelvo.part" ] ||
  fail "the sweep or the prune followed a linked entry"
[ -L "$versions/0.0.3" ] || fail "a linked entry went"
rm -rf "$HOME"

# Links planted at the temporary names are not followed; stale names of every kind go.
fresh
apps=$data/applications
icons=$data/icons/hicolor
mkdir -p "$apps" "$icons/256x256/apps" "$icons/48x48/apps"
echo victim >"$HOME/victim"
ln -s "$HOME/victim" "$apps/$id.desktop.part"
ln -s "$HOME/victim" "$icons/256x256/apps/$id.png.part"
echo stale >"$icons/48x48/apps/$id.png.part"
"$zelvo" --install >/dev/null || fail "--install with planted links"
[ "$(cat "$HOME/victim")" = victim ] || fail "a planted link was written through"
grep -q "^Exec=" "$apps/$id.desktop" || fail "no desktop entry"
[ -f "$icons/256x256/apps/$id.png" ] && [ ! -L "$icons/256x256/apps/$id.png" ] || fail "no icon"
[ -z "$(find "$data" -name '*.part')" ] || fail "leftovers: $(find "$data" -name '*.part')"
rm -rf "$HOME"

# A link on PATH that Zelvo did not make is refused, as a file there is.
fresh
mkdir -p "$HOME/.local/bin"
ln -s /bin/true "$HOME/.local/bin/$command"
out=$("$zelvo" --install 2>&1) && fail "another program's link was replaced"
echo "$out" | grep -q "not a link made by Zelvo" || fail "no clear reason: $out"
[ "$(readlink "$HOME/.local/bin/$command")" = /bin/true ] || fail "the link changed"
echo "links: ok"
