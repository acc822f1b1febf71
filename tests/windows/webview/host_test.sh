#!/usr/bin/env bash
# Runs the host suite in a network namespace of its own, with the Linux build's
# development service on 127.0.0.1:3000 there (the development origin the relay's
# scope admits), so the real zelvo.exe's relay reaches it from Wine.
#   host_test.sh DEVSERVICE WINE_RUN WINE_DIR PROGRAM
set -euo pipefail
if [ "${ZELVO_IN_NETNS:-}" != 1 ]; then
  exec env ZELVO_IN_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
devservice=$1
shift
if [ -x "$devservice" ]; then
  "$devservice" --port 3000 --quiet &
  pid=$!
  trap 'kill $pid 2>/dev/null' EXIT
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null && break; sleep 0.05; done
  export ZELVO_DEVSERVICE_URL=http://localhost:3000
else
  echo "no development service at $devservice (make dev builds it): the relay part is left out"
fi
"$@"
