#!/usr/bin/env bash
# The core beside the reference proxies, in one run: run-peers.sh for the reference rows, then
# pbench through clash-core's mixed port for DIRECT (splice relay, and the copying relay with
# ORVANTA_CORE_SPLICE=0) and for the Shadowsocks outbound against the same remote servers
# (ss-server from run-peers.sh --remotes, and v2ray's Shadowsocks inbound started here).
#
#   bench/core/run-core-bench.sh [BUILD_DIR]        (default build/h-core; needs bin/clash-core)
#
# Environment as for run-peers.sh: BYTES CONNS LATENCY_COUNT REPEAT OUT; PEERS limits the
# reference rows (default: all). Prints the combined table at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/h-core}
CORE=$BUILD/bin/clash-core
BENCH=${BENCH_DIR:-/work/shared/bench}
[ -x "$CORE" ] || { echo "no $CORE: build the clash-core target first" >&2; exit 1; }
export BYTES=${BYTES:-512M} CONNS=${CONNS:-64} LATENCY_COUNT=${LATENCY_COUNT:-2000} REPEAT=${REPEAT:-3}
export OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/core-bench.XXXXXX")}
mkdir -p "$OUT"
export PBENCH=${PBENCH:-$OUT/pbench}
[ -x "$PBENCH" ] || "$BENCH/build.sh" "$PBENCH" >/dev/null

pids=()
# run-peers.sh --remotes leaves its servers to its children: end them with it.
cleanup() { for p in "${pids[@]}"; do pkill -P "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# 1. Reference rows.
"$BENCH/run-peers.sh" ${PEERS:-} >"$OUT/peers.txt" 2>"$OUT/peers.err" || true
PEER_RESULTS=$OUT/results.jsonl

# 2. Remote ends: ss-server (from run-peers.sh) and v2ray's Shadowsocks inbound.
"$BENCH/run-peers.sh" --remotes 3600 >"$OUT/remotes.txt" 2>&1 &
pids+=($!)
PW=pbench-secret
V2_AES=21187 V2_CHACHA=21188
cat >"$OUT/v2ray-ss.json" <<JSON
{"log":{"loglevel":"warning"},"inbounds":[
 {"listen":"127.0.0.1","port":$V2_AES,"protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"$PW","network":"tcp"}},
 {"listen":"127.0.0.1","port":$V2_CHACHA,"protocol":"shadowsocks","settings":{"method":"chacha20-ietf-poly1305","password":"$PW","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom","settings":{}}]}
JSON
v2ray -config "$OUT/v2ray-ss.json" >"$OUT/v2ray-ss.log" 2>&1 &
V2_PID=$!
pids+=($V2_PID)
wait_port 21182 && wait_port 21183 && wait_port $V2_AES && wait_port $V2_CHACHA
SS_AES_PID=$(pgrep -f "ss-server -s 127.0.0.1 -p 21182" | head -1)
SS_CHACHA_PID=$(pgrep -f "ss-server -s 127.0.0.1 -p 21183" | head -1)

# 3. The core, once per outbound, on a fresh mixed port.
PORT=21190
run_core() {  # LABEL TARGET REMOTE_PID [ENV...]
    local label=$1 target=$2 remote=$3
    shift 3
    local dir=$OUT/$label
    mkdir -p "$dir"
    cat >"$dir/config.yaml" <<YAML
mixed-port: $PORT
log-level: warning
proxies:
  - {name: ss-aes, type: ss, server: 127.0.0.1, port: 21182, cipher: aes-128-gcm, password: $PW}
  - {name: ss-chacha, type: ss, server: 127.0.0.1, port: 21183, cipher: chacha20-ietf-poly1305, password: $PW}
  - {name: v2-aes, type: ss, server: 127.0.0.1, port: $V2_AES, cipher: aes-128-gcm, password: $PW}
  - {name: v2-chacha, type: ss, server: 127.0.0.1, port: $V2_CHACHA, cipher: chacha20-ietf-poly1305, password: $PW}
rules: ["MATCH,$target"]
YAML
    env "$@" "$CORE" -d "$dir" -f "$dir/config.yaml" >"$dir/stdout.log" 2>&1 &
    local pid=$!
    wait_port $PORT
    sleep 0.5
    local args=(run --label "$label" --proxy "socks5://127.0.0.1:$PORT" --pid "$pid"
                --bytes "$BYTES" --conns "$CONNS" --latency-count "$LATENCY_COUNT" --repeat "$REPEAT")
    [ "$remote" = - ] || args+=(--remote-pid "$remote")
    echo "core idle RSS ($label): $(awk '/VmRSS/{print $2, $3}' /proc/$pid/status)" | tee -a "$OUT/idle-rss.txt" >&2
    "$PBENCH" "${args[@]}" >"$OUT/$label.jsonl" || true
    kill "$pid"; wait "$pid" 2>/dev/null || true
}
run_core core-direct DIRECT - ORVANTA_CORE_SPLICE=1
run_core core-direct-copy DIRECT - ORVANTA_CORE_SPLICE=0
run_core core-ss-aes-128-gcm ss-aes "$SS_AES_PID"
run_core core-ss-chacha20-ietf-poly1305 ss-chacha "$SS_CHACHA_PID"
run_core core-v2ss-aes-128-gcm v2-aes "$V2_PID"
run_core core-v2ss-chacha20-ietf-poly1305 v2-chacha "$V2_PID"

# A reference client already started on $PORT, measured against REMOTE_PID, then stopped.
measure_client() {  # LABEL PID REMOTE_PID
    wait_port $PORT
    "$PBENCH" run --label "$1" --proxy "socks5://127.0.0.1:$PORT" --pid "$2" --remote-pid "$3" \
        --bytes "$BYTES" --conns "$CONNS" --latency-count "$LATENCY_COUNT" --repeat "$REPEAT" \
        >"$OUT/$1.jsonl" || true
    kill "$2"; wait "$2" 2>/dev/null || true
}

# 4. The same v2ray Shadowsocks inbound behind ss-local, the reference client.
for m in aes-128-gcm:$V2_AES chacha20-ietf-poly1305:$V2_CHACHA; do
    method=${m%%:*} port=${m##*:}
    ss-local -s 127.0.0.1 -p "$port" -l $PORT -b 127.0.0.1 -k "$PW" -m "$method" >"$OUT/ss-local-$method.log" 2>&1 &
    measure_client "ss-local-v2ss-$method" $! "$V2_PID"
done

# 5. v2ray as the Shadowsocks client of the same ss-server (socks in, shadowsocks out): the
#    like-for-like memory and CPU reference for the core's Shadowsocks rows.
for m in aes-128-gcm:21182:$SS_AES_PID chacha20-ietf-poly1305:21183:$SS_CHACHA_PID; do
    IFS=: read -r method port remote <<<"$m"
    cat >"$OUT/v2ray-ss-client-$method.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$PORT,"protocol":"socks","settings":{"udp":false}}],
 "outbounds":[{"protocol":"shadowsocks","settings":{"servers":[
   {"address":"127.0.0.1","port":$port,"method":"$method","password":"$PW"}]}}]}
JSON
    v2ray -config "$OUT/v2ray-ss-client-$method.json" >"$OUT/v2ray-ss-client-$method.log" 2>&1 &
    measure_client "v2ray-ss-$method" $! "$remote"
done

echo "results in $OUT" >&2
cat "$OUT/idle-rss.txt"
"$PBENCH" table "$PEER_RESULTS" "$OUT"/core-*.jsonl "$OUT"/ss-local-v2ss-*.jsonl "$OUT"/v2ray-ss-*.jsonl
