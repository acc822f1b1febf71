#!/usr/bin/env bash
# Time of a second launch against a running host: `zelvo --toggle` and a plain `zelvo`,
# from start to exit after the hand-over, and of `--version` and `--help`, measured with
# hyperfine. Figures only.
# Usage: bench/second_launch.sh [executable ...]   (default: build/zelvo)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/zelvo
command -v hyperfine >/dev/null || { echo "second launch: hyperfine is not installed" >&2; exit 0; }
for exe in "$@"; do
  [ -x "$exe" ] || { echo "second launch: $exe is not built" >&2; continue; }
  tmp=$(mktemp -d)
  mkdir -p "$tmp/run" "$tmp/data" "$tmp/cache" && chmod 700 "$tmp/run"
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  xvfb=$!
  read -r display <&3
  export DISPLAY=:$display HOME=$tmp XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/data \
    XDG_CACHE_HOME=$tmp/cache DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/run/no-bus NO_AT_BRIDGE=1
  "$exe" 2>/dev/null &
  host=$!
  for _ in $(seq 100); do
    compgen -G "$tmp/run/*.sock" >/dev/null && break
    sleep 0.1
  done
  echo "== second launch of $exe ($(stat -c %s "$exe") bytes, $(ldd "$exe" | wc -l) shared libraries loaded at start)"
  # Toggles in pairs, so the window ends where it began; the toggle guard is 250 ms, so
  # each toggle after the first in a guard period is a no-op for the window but not
  # for the launch, which still hands over and exits.
  hyperfine -N --warmup 3 --runs 30 --style basic -n "zelvo --toggle" "$exe --toggle" \
    -n "zelvo (bring forward)" "$exe" 2>&1 | grep -E "Time|Range|±|zelvo" || true
  # Answered by the small entry alone, GUI or no GUI running.
  hyperfine -N --warmup 3 --runs 30 --style basic -n "zelvo --version" "$exe --version" \
    -n "zelvo --help" "$exe --help" 2>&1 | grep -E "Time|Range|±|zelvo" || true
  kill "$host" 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
done
