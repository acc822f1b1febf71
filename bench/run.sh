#!/usr/bin/env bash
# Prints every benchmark's figures. Needs `make build` and `make dev` first (make bench does both).
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/host.mjs
for b in bench/*.mjs; do
  # host.mjs prints the bridge figures of bridge.mjs itself.
  case "$b" in bench/host.mjs | bench/bridge.mjs) continue ;; esac
  node "$b"
done
./bench/second_launch.sh build/zelvo
for exe in build/dev/bench/*_bench; do
  [ -x "$exe" ] && "$exe"
done
exit 0
