# The package checks' shared start, sourced after `src` is set: the release build's
# folders, failure counting, and the skip (77) when the packages are not built. A plain
# ctest run without the release build skips; make test-package builds it first and
# requires it, so there a missing package is a failure.
# shellcheck shell=bash
release=$src/build/release
out=$src/build/packages
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
ok() { echo "ok: $*"; }
missing() {
  echo "$1: run make test-package" >&2
  [ -n "${ZELVO_PACKAGE_REQUIRED:-}" ] && exit 1
  exit 77
}
[ -f "$release/packaging/package.env" ] || missing "no release build"
# shellcheck source=/dev/null
. "$release/packaging/package.env"
