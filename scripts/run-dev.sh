#!/usr/bin/env bash
# `make run`: the development host against the local development service.
# Without a display it starts a private Xvfb, saves a screenshot once the UI has
# drawn, prints its path, and keeps running until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host=${ZELVO_HOST:-$root/build/dev/zelvo}
service=$root/build/dev/devservice/zelvo-devservice
port=${ZELVO_DEV_PORT:-3000}

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

service_args=(--port "$port")
[ -n "${ZELVO_AUTO_APPROVE:-}" ] && service_args+=(--auto-approve-after "$ZELVO_AUTO_APPROVE")
if [ -x "$service" ]; then
  # Its first line of output is the bound port, for callers that ask for any port.
  "$service" "${service_args[@]}" ${ZELVO_DEV_SERVICE_ARGS:-} >/dev/null &
  pids+=($!)
  # ZELVO_RUN_UPDATE=1: build/dev/zelvo-next is published as the newer release before
  # the app starts, so its first check offers the update.
  if [ -n "${ZELVO_RUN_UPDATE:-}" ]; then
    next=$root/build/dev/zelvo-next
    version=$("$next" --version | sed 's/^Zelvo //')
    for _ in $(seq 100); do curl -fs -o /dev/null "http://localhost:$port/_control/requests" && break; sleep 0.05; done
    curl -fs -o /dev/null -X POST "http://localhost:$port/_control/publish" \
      -d "{\"file\": \"$next\", \"version\": \"$version\"}" &&
      echo "run: published $next as the release $version"
  fi
else
  echo "run: $service is missing; the app starts without its development service" >&2
fi

if [ -n "${ZELVO_VITE:-}" ]; then
  # The UI from the Vite dev server, stopped with everything else when the window closes.
  ZELVO_SERVICE_ORIGIN=http://localhost:$port "$root/node_modules/.bin/vite" --logLevel warn &
  pids+=($!)
  for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/1420) 2>/dev/null && break; sleep 0.05; done
fi

headless=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  # Xvfb picks a free display itself and names it once it accepts clients.
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$displayfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$displayfile")"
  rm -f "$displayfile"
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
fi

screenshot() {
  local shot=$root/build/screenshots/make-run.png id
  mkdir -p "$(dirname "$shot")"
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name '^Zelvo$' 2>/dev/null | head -n1 || true)
    if [ -n "$id" ] && import -window "$id" "$shot" 2>/dev/null; then
      # Drawn once the window shows more than its plain background.
      if [ "$(convert "$shot" -format %k info: 2>/dev/null || echo 1)" -gt 8 ]; then
        sleep 1
        import -window "$id" "$shot" 2>/dev/null || true
        echo "run: screenshot of the window: $shot"
        return
      fi
    fi
    sleep 0.1
  done
  [ -n "${id:-}" ] && import -window "$id" "$shot" 2>/dev/null || true
  echo "run: screenshot of the window (it showed only its background for 20 s): $shot"
}

# An update (or a restart) ends the host once the next program has started: stay,
# with the development service, while that one runs.
follow() {
  local versions="${XDG_DATA_HOME:-$HOME/.local/share}/gg.zelvo.desktop.dev/versions" p exe next
  while :; do
    next=""
    for p in /proc/[0-9]*; do
      exe=$(readlink "$p/exe" 2>/dev/null) || continue
      case "$exe" in "$versions"/*/zelvo | "$host") next=${p#/proc/} ;; esac
    done
    [ -n "$next" ] || return 0
    echo "run: following the new program (pid $next)"
    pids+=("$next")
    while kill -0 "$next" 2>/dev/null; do sleep 1; done
  done
}

if [ -n "$headless" ]; then
  # A private session bus with an unlocked throwaway keyring, so signing in works
  # without touching any real keyring. The bus outlives the host, so a program that
  # an update starts still finds it.
  export NO_AT_BRIDGE=1
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  pids+=("$(sed -n 2p <<<"$bus")")
  mkdir -p "$root/build/dev/keyring" && chmod 700 "$root/build/dev/keyring"
  printf "zelvo-dev\n" | XDG_DATA_HOME="$root/build/dev/keyring" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  "$host" &
  hostpid=$!
  pids+=($hostpid)
  screenshot
  echo "run: running on the private display $DISPLAY; press Ctrl+C to stop"
  if [ -z "${ZELVO_AUTO_APPROVE:-}" ]; then
    echo "run: no browser can open the approval page here; to sign in, run make run AUTO_APPROVE=3" \
      "(sign-ins then approve themselves after 3 s)"
  fi
else
  "$host" &
  hostpid=$!
  pids+=($hostpid)
fi
status=0
wait "$hostpid" || status=$?
follow
exit "$status"
