#!/usr/bin/env bash
# Starts PostgreSQL and the party backend for local use, on 127.0.0.1:
#   tools/party_backend.sh [BUILD_DIR] [PORT]
# The database lives in a private temporary folder and is removed on exit;
# Ctrl-C ends both. Point the program's settings "party_backend_url" at
# http://127.0.0.1:PORT and "party_backend_anon_key" at the key printed.
set -euo pipefail
build="${1:-build}"
port="${2:-54321}"
backend="$build/tools/party_backend/party_backend"
[ -x "$backend" ] || { echo "build $backend first (make build)"; exit 1; }
bindir="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
key="${PARTY_ANON_KEY:-local-anon-key}"
dir="$(mktemp -d)"
chmod 700 "$dir"
as_pg=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$dir"
  as_pg=(setpriv --reuid postgres --regid postgres --init-groups --)
fi
pgport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${as_pg[@]}" "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >/dev/null
"${as_pg[@]}" "$bindir/postgres" -D "$dir/data" -p "$pgport" -k "$dir" -c listen_addresses=127.0.0.1 &
pg=$!
cleanup() { kill "${be:-}" 2>/dev/null || true; kill -INT "$pg" 2>/dev/null || true; wait "$pg" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT INT TERM
for _ in $(seq 50); do "$bindir/pg_isready" -q -h 127.0.0.1 -p "$pgport" -U postgres && break; sleep 0.1; done
"$backend" --db "host=127.0.0.1 port=$pgport user=postgres dbname=postgres" --anon-key "$key" --port "$port" &
be=$!
echo "party backend: http://127.0.0.1:$port  anon key: $key"
wait "$be"
