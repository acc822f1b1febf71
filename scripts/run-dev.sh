#!/usr/bin/env bash
# `make run`: the development host against the local development service.
# Without a display it starts a private Xvfb with a throwaway keyring (fresh each run
# unless ZELVO_KEEP_KEYRING=1), approves sign-ins through the development service
# instead of opening a browser, saves a screenshot once the page has settled, prints
# its path, and keeps running until Ctrl+C, which ends everything cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host=${ZELVO_HOST:-$root/build/dev/zelvo}
service=$root/build/dev/devservice/zelvo-devservice
port=${ZELVO_DEV_PORT:-3000}

pids=()
hostpid=""
scratch=$(mktemp -d)
# The host ends first, while its display, bus and service are still there, so it ends
# as a closed window does (its socket removed); then the rest, newest first.
cleanup() {
  if [ -n "$hostpid" ] && kill -0 "$hostpid" 2>/dev/null; then
    kill "$hostpid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$hostpid" 2>/dev/null || break; sleep 0.1; done
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
# The helpers run in sessions of their own: Ctrl+C in the terminal reaches make, this
# script and the host, never the display or the service the host is still using.
helper() {
  setsid "$@" &
  pids+=($!)
}
trap cleanup EXIT
# Ctrl+C (or a stop request) is how a run ends: the host ends with 0 on its own signal,
# and so does this script, so make reports nothing.
trap 'echo; echo "run: stopped"; exit 0' INT TERM

service_args=(--port "$port")
[ -n "${ZELVO_AUTO_APPROVE:-}" ] && service_args+=(--auto-approve-after "$ZELVO_AUTO_APPROVE")
if [ -x "$service" ]; then
  # Its first line of output is the bound port, for callers that ask for any port.
  helper "$service" "${service_args[@]}" ${ZELVO_DEV_SERVICE_ARGS:-} >/dev/null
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
  ZELVO_SERVICE_ORIGIN=http://localhost:$port helper "$root/node_modules/.bin/vite" --logLevel warn
  for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/1420) 2>/dev/null && break; sleep 0.05; done
fi

headless=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  # Xvfb picks a free display itself and names it once it accepts clients.
  displayfile=$(mktemp)
  helper Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1
  for _ in $(seq 200); do [ -s "$displayfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$displayfile")"
  rm -f "$displayfile"
  helper openbox --sm-disable >/dev/null 2>&1
fi

# The window's picture once the page has settled: drawn (more than its plain
# background), its entrance animations over (3 s after the first drawn picture), and
# no screen change under way (three pictures in a row that differ in fewer than 12 %
# of their pixels; a turning toy changes up to about 10 %). At most 20 s.
screenshot() {
  local shot=$root/build/screenshots/make-run.png id prev=$scratch/prev.png changed first="" calm=0
  local start=$SECONDS
  mkdir -p "$(dirname "$shot")"
  while [ $((SECONDS - start)) -lt 20 ]; do
    id=$(xdotool search --onlyvisible --name '^Zelvo$' 2>/dev/null | head -n1 || true)
    if [ -n "$id" ] && import -window "$id" "$shot" 2>/dev/null &&
      [ "$(convert "$shot" -format %k info: 2>/dev/null || echo 1)" -gt 8 ]; then
      [ -n "$first" ] || first=$SECONDS
      if [ -f "$prev" ]; then
        changed=$(compare -metric AE -fuzz 1% "$prev" "$shot" null: 2>&1 >/dev/null || true)
        if [[ $changed =~ ^[0-9.e+]+$ ]] &&
          awk -v c="$changed" -v n="$(identify -format '%[fx:w*h]' "$shot")" 'BEGIN { exit !(c < n * 0.12) }'; then
          calm=$((calm + 1))
        else
          calm=0
        fi
        if [ $((SECONDS - first)) -gt 3 ] && [ $calm -ge 2 ]; then
          echo "run: screenshot of the window: $shot"
          return
        fi
      fi
      cp "$shot" "$prev"
    fi
    sleep 0.3
  done
  [ -n "${id:-}" ] && import -window "$id" "$shot" 2>/dev/null || true
  echo "run: screenshot of the window (still moving after 20 s): $shot"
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
  # The machine's browser would open on the private display, out of sight: a sign-in's
  # approval page goes to the development service instead, which approves it as the
  # service does once the user has signed in there; other pages are only named.
  mkdir -p "$scratch/config" "$scratch/share/applications"
  cat >"$scratch/approve.sh" <<EOF
#!/bin/sh
case "\$1" in
  http://localhost:$port/desktop\?code=*)
    code=\${1#*code=}
    if curl -fs -o /dev/null -X POST "http://localhost:$port/_control/approve" -d "{\"user_code\": \"\$code\"}"; then
      echo "run: the sign-in \$code is approved through the development service"
    else
      echo "run: the development service did not approve the sign-in \$code" >&2
    fi ;;
  *) echo "run: the app would open \$1 in the browser" ;;
esac
EOF
  chmod 755 "$scratch/approve.sh"
  printf '[Desktop Entry]\nType=Application\nName=Development approval\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n' \
    "$scratch/approve.sh" >"$scratch/share/applications/zelvo-dev-approve.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=zelvo-dev-approve.desktop\nx-scheme-handler/https=zelvo-dev-approve.desktop\n' \
    >"$scratch/config/mimeapps.list"
  export XDG_CONFIG_HOME=$scratch/config
  export XDG_DATA_DIRS=$scratch/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
  bus=$(setsid dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  pids+=("$(sed -n 2p <<<"$bus")")
  [ -n "${ZELVO_KEEP_KEYRING:-}" ] || rm -rf "$root/build/dev/keyring"
  mkdir -p "$root/build/dev/keyring" && chmod 700 "$root/build/dev/keyring"
  printf "zelvo-dev\n" | XDG_DATA_HOME="$root/build/dev/keyring" setsid gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  "$host" &
  hostpid=$!
  pids+=($hostpid)
  screenshot
  echo "run: running on the private display $DISPLAY; press Ctrl+C to stop"
  echo "run: no browser opens here: a sign-in is approved through the development service"
  [ -n "${ZELVO_KEEP_KEYRING:-}" ] ||
    echo "run: the keyring is new for this run (make run KEEP_KEYRING=1 keeps the sign-in)"
else
  "$host" &
  hostpid=$!
  pids+=($hostpid)
fi
status=0
wait "$hostpid" || status=$?
follow
exit "$status"
