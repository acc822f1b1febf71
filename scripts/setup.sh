#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks: the system packages listed in
# deps/apt-packages.txt, then the npm packages from the committed lock.
#   setup.sh build   what a release build needs (the list up to its "test" line)
#   setup.sh [test]  everything: development builds, tests, make run, benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-test}" in
  build) list=$(sed '/^# ---- test ----$/q' deps/apt-packages.txt) ;;
  test) list=$(cat deps/apt-packages.txt) ;;
  *) echo "usage: setup.sh [build|test]" >&2; exit 2 ;;
esac
want=$(grep -v '^\s*#' <<<"$list" | grep -v '^\s*$')
missing=()
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
  echo "setup: Node.js 20 or newer is needed (Debian 12 ships 18; see README.md)" >&2
  exit 1
fi

# npm ci only when the lock changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.zelvo-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.zelvo-lock
fi
