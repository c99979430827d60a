#!/usr/bin/env bash
# VLESS over the HTTP/2 transport (TLS, ALPN h2): the core beside v2ray as a client, both
# talking to one v2ray VLESS-over-h2 inbound, taking turns round by round so that drifts of a
# shared machine hit both alike. Prints the medians (and range) of each client's figures.
#
#   bench/core/run-interleaved-h2.sh [BUILD_DIR] [ROUNDS]     (defaults: build/dev, 3)
#
# Environment: BYTES (512M), CONNS (64), SCENARIOS (down,up,conc), OUT (a new temporary folder),
# REMOTE, CORE_PORT, V2RAY_PORT (21783, 21790, 21791).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/dev}
ROUNDS=${2:-3}
CORE=$BUILD/bin/clash-core
BENCH=${BENCH_DIR:-/work/shared/bench}
[ -x "$CORE" ] || { echo "no $CORE: build the clash-core target first" >&2; exit 1; }
for p in v2ray openssl; do
    command -v $p >/dev/null || { echo "needs v2ray and openssl" >&2; exit 1; }
done
BYTES=${BYTES:-512M} CONNS=${CONNS:-64} SCENARIOS=${SCENARIOS:-down,up,conc}
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/interleaved-h2.XXXXXX")}
mkdir -p "$OUT"
PBENCH=${PBENCH:-$OUT/pbench}
[ -x "$PBENCH" ] || "$BENCH/build.sh" "$PBENCH" >/dev/null
UUID=b831381d-6324-4d53-ad4f-8cda48b30811
REMOTE=${REMOTE:-21783} CORE_PORT=${CORE_PORT:-21790} V2RAY_PORT=${V2RAY_PORT:-21791}

. "$ROOT/bench/core/processes.sh"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj /CN=localhost -keyout "$OUT/key.pem" -out "$OUT/cert.pem" 2>/dev/null
cat >"$OUT/v2ray-server.json" <<JSON
{"log":{"loglevel":"warning"},"inbounds":[
 {"listen":"127.0.0.1","port":$REMOTE,"protocol":"vless",
  "settings":{"clients":[{"id":"$UUID"}],"decryption":"none"},
  "streamSettings":{"network":"h2","security":"tls",
    "tlsSettings":{"certificates":[{"certificateFile":"$OUT/cert.pem","keyFile":"$OUT/key.pem"}]},
    "httpSettings":{"host":["h2.test"],"path":"/h2"}}}],
 "outbounds":[{"protocol":"freedom","settings":{}}]}
JSON
start "$OUT/v2ray-server.log" v2ray -config "$OUT/v2ray-server.json"
remote_pid=$started

declare -A client_port client_pid
mkdir -p "$OUT/core"
cat >"$OUT/core/config.yaml" <<YAML
mixed-port: $CORE_PORT
external-controller: 127.0.0.1:0
log-level: warning
proxies:
  - {name: remote, type: vless, server: 127.0.0.1, port: $REMOTE, uuid: $UUID, network: h2, tls: true, servername: localhost, skip-cert-verify: true, h2-opts: {host: [h2.test], path: /h2}}
rules: ["MATCH,remote"]
YAML
start "$OUT/core/stdout.log" "$CORE" -d "$OUT/core" -f "$OUT/core/config.yaml"
client_pid[core-h2]=$started client_port[core-h2]=$CORE_PORT
cat >"$OUT/v2ray-client.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$V2RAY_PORT,"protocol":"socks","settings":{"auth":"noauth","udp":false}}],
 "outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":$REMOTE,
   "users":[{"id":"$UUID","encryption":"none"}]}]},
   "streamSettings":{"network":"h2","security":"tls","tlsSettings":{"serverName":"localhost","allowInsecure":true},
     "httpSettings":{"host":["h2.test"],"path":"/h2"}}}]}
JSON
start "$OUT/v2ray-client.log" v2ray -config "$OUT/v2ray-client.json"
client_pid[v2ray-client-h2]=$started client_port[v2ray-client-h2]=$V2RAY_PORT
for p in $REMOTE "${client_port[@]}"; do
    wait_port "$p" || { echo "nothing listens on $p (logs in $OUT)" >&2; exit 1; }
done
sleep 0.5

for round in $(seq "$ROUNDS"); do
    for c in "${!client_port[@]}"; do
        "$PBENCH" run --label "$c" --proxy "socks5://127.0.0.1:${client_port[$c]}" --pid "${client_pid[$c]}" \
            --remote-pid "$remote_pid" --bytes "$BYTES" --conns "$CONNS" --scenarios "$SCENARIOS" \
            2>/dev/null | grep '^{' | sed "s/^{/{\"round\":$round,/" >>"$OUT/rounds.jsonl" ||
            echo "pbench failed for $c" >&2
    done
    echo "round $round of $ROUNDS done" >&2
done

python3 "$ROOT/bench/core/interleaved_table.py" "$OUT/rounds.jsonl" "$SCENARIOS" --order sorted
echo "rounds in $OUT/rounds.jsonl" >&2
