#!/usr/bin/env bash
# A press on the drag strip and a pointer move of (+100, +50) with xdotool move the
# window by exactly that much. Run by wine-run.sh with a display (ZELVO_WINE_SCRIPT=1).
set -euo pipefail
probe=$1
out=$(mktemp)
trap 'rm -f "$out"; kill "$pid" 2>/dev/null || true' EXIT
wine "$probe" >"$out" 2>&1 &
pid=$!
for _ in $(seq 200); do grep -q '^ready' "$out" && break; sleep 0.05; done
read -r _ x y < <(tr -d "\r" <"$out" | grep "^ready") || { echo "the window never showed:"; cat "$out"; exit 1; }
echo "window at $x,$y"
sx=$((x + 300)) sy=$((y + 20))
xdotool mousemove "$sx" "$sy"
sleep 0.3
xdotool mousedown 1
sleep 0.2
for i in 1 2 3 4 5; do
  xdotool mousemove "$((sx + 20 * i))" "$((sy + 10 * i))"
  sleep 0.1
done
sleep 0.2
xdotool mouseup 1
sleep 0.5
read -r _ nx ny < <(tr -d "\r" <"$out" | grep "^pos" | tail -1) || { echo "the window did not move:"; cat "$out"; exit 1; }
echo "window now at $nx,$ny"
if [ "$((nx - x))" -ne 100 ] || [ "$((ny - y))" -ne 50 ]; then
  echo "moved by ($((nx - x)), $((ny - y))), not by the pointer's (100, 50)"
  exit 1
fi
echo "moved by the pointer's delta"
