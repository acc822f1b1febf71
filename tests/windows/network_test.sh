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

# A TLS server of its own for the Schannel handshake, with a throwaway certificate for
# 127.0.0.1 (this namespace has no other listener, so the port is free).
tls=$(mktemp -d)
trap 'kill $pid $tls_pid 2>/dev/null; rm -rf "$out" "$tls"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>/dev/null
# One thread per connection: a client that drops a refused handshake holds nothing up.
python3 -c '
import http.server, ssl, sys
class Ok(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header("content-length", "2"); self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 8443), Ok)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = c.wrap_socket(s.socket, server_side=True)
s.serve_forever()' "$tls/cert.pem" "$tls/key.pem" 2>/dev/null &
tls_pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null && break; sleep 0.05; done
export ZELVO_TLS_URL=https://127.0.0.1:8443/ ZELVO_TLS_CA=$tls/cert.pem
"$@"
