#!/usr/bin/env bash
# Starts the development service on a free loopback port in a network namespace of
# its own, then runs the Windows network suite under Wine against it.
#   network_test.sh DEVSERVICE WINE_RUN WINE_DIR PROGRAM
set -euo pipefail
if [ "${ZELVO_IN_NETNS:-}" != 1 ]; then
  exec env ZELVO_IN_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
devservice=$1
[ -x "$devservice" ] || { echo "no development service at $devservice (make dev builds it)"; exit 77; }
shift
out=$(mktemp)
"$devservice" --port 0 >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
port=$(head -1 "$out")
[ -n "$port" ] || { echo "the development service did not start"; exit 1; }
export ZELVO_DEVSERVICE_URL=http://127.0.0.1:$port
"$@"
