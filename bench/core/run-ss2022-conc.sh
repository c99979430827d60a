#!/usr/bin/env bash
# Peak memory of the core with many Shadowsocks 2022 connections (2022-blake3-aes-128-gcm) at
# once. Debian has no server of this edition, so the remote end is the tests' own Python
# server (core/tests/data/ss2022_server.py): it is slow (tens of MB/s), which makes the
# throughput and CPU figures its own, but it seals chunks of up to 64 KiB as real servers do,
# and the core's buffers are what is measured. Prints pbench's `conc` line per round.
#
#   bench/core/run-ss2022-conc.sh [BUILD_DIR] [ROUNDS]     (defaults: build/dev, 2)
#
# Environment: BYTES (32M), CONNS (64), OUT (a new temporary folder), BEFORE=PATH/clash-core
# (a second build of the core, labelled "before", taking its turn after the first).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/dev}
ROUNDS=${2:-2}
CORE=$BUILD/bin/clash-core
BENCH=${BENCH_DIR:-/work/shared/bench}
[ -x "$CORE" ] || { echo "no $CORE: build the clash-core target first" >&2; exit 1; }
BYTES=${BYTES:-32M} CONNS=${CONNS:-64}
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/ss2022-conc.XXXXXX")}
mkdir -p "$OUT"
PBENCH=${PBENCH:-$OUT/pbench}
[ -x "$PBENCH" ] || "$BENCH/build.sh" "$PBENCH" >/dev/null
PORT=21390 SERVER_PORT=21399
KEY=$(/usr/bin/python3 -c 'import base64; print(base64.b64encode(bytes(range(16))).decode())')

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

/usr/bin/python3 "$ROOT/core/tests/data/ss2022_server.py" 2022-blake3-aes-128-gcm "$SERVER_PORT" \
    "$KEY" >"$OUT/server.log" 2>&1 &
pids+=($!)
wait_port "$SERVER_PORT"
cat >"$OUT/config.yaml" <<YAML
mixed-port: $PORT
log-level: warning
proxies:
  - {name: ss2022, type: ss, server: 127.0.0.1, port: $SERVER_PORT, cipher: 2022-blake3-aes-128-gcm, password: "$KEY"}
rules: ["MATCH,ss2022"]
YAML

run_core() {  # LABEL BINARY
    "$2" -d "$OUT" -f "$OUT/config.yaml" >"$OUT/$1.log" 2>&1 &
    local pid=$!
    wait_port "$PORT"
    "$PBENCH" run --proxy "socks5://127.0.0.1:$PORT" --pid "$pid" --bytes "$BYTES" \
        --conns "$CONNS" --scenarios conc --repeat 1 --label "$1" 2>/dev/null | grep '"conc"'
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}
for round in $(seq "$ROUNDS"); do
    run_core core "$CORE"
    [ -z "${BEFORE:-}" ] || run_core before "$BEFORE"
done
