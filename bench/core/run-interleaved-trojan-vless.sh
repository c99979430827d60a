#!/usr/bin/env bash
# The core's Trojan and VLESS-over-TLS outbounds beside the reference clients, each pair
# talking to the same remote server, taking turns round by round so that drifts of a shared
# machine hit both alike:
#   trojan:     Debian's trojan server;   clients: the core, trojan in client mode
#   vless-tls:  v2ray's VLESS inbound over TLS;  clients: the core, v2ray (SOCKS in, VLESS out)
#   trojan-v2:  v2ray's Trojan inbound;   clients: the core, trojan in client mode
# Prints the medians (and range) of each client's figures.
#
#   bench/core/run-interleaved-trojan-vless.sh [BUILD_DIR] [ROUNDS]     (defaults: build/dev, 3)
#
# Environment: BYTES (512M), CONNS (64), SCENARIOS (down,up,conc), OUT (a new temporary folder),
# BEFORE=PATH/clash-core adds a second build of the core as a client of each remote, REMOTES
# (trojan vless-tls trojan-v2) picks the remotes measured.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/dev}
ROUNDS=${2:-3}
CORE=$BUILD/bin/clash-core
BENCH=${BENCH_DIR:-/work/shared/bench}
[ -x "$CORE" ] || { echo "no $CORE: build the clash-core target first" >&2; exit 1; }
for p in trojan v2ray openssl; do
    command -v $p >/dev/null || { echo "needs trojan, v2ray and openssl" >&2; exit 1; }
done
BYTES=${BYTES:-512M} CONNS=${CONNS:-64} SCENARIOS=${SCENARIOS:-down,up,conc}
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/interleaved-tv.XXXXXX")}
mkdir -p "$OUT"
PBENCH=${PBENCH:-$OUT/pbench}
[ -x "$PBENCH" ] || "$BENCH/build.sh" "$PBENCH" >/dev/null
PW=pbench-secret
UUID=b831381d-6324-4d53-ad4f-8cda48b30811
R_TROJAN=21482 R_VLESS=21483 R_V2TROJAN=21484

. "$ROOT/bench/core/processes.sh"

# One certificate for every server, as run-peers.sh makes it (ECDSA P-256, "localhost").
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj /CN=localhost -keyout "$OUT/key.pem" -out "$OUT/cert.pem" 2>/dev/null
TLS13='"cipher_tls13":"TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384"'
CIPHER='"cipher":"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384"'
TCP='"tcp":{"no_delay":true,"keep_alive":true,"reuse_port":false,"fast_open":false,"fast_open_qlen":20}'

declare -A remote_pid
cat >"$OUT/trojan-server.json" <<JSON
{"run_type":"server","local_addr":"127.0.0.1","local_port":$R_TROJAN,
 "remote_addr":"127.0.0.1","remote_port":9,"password":["$PW"],"log_level":3,
 "ssl":{"cert":"$OUT/cert.pem","key":"$OUT/key.pem","key_password":"",$CIPHER,$TLS13,
        "prefer_server_cipher":true,"alpn":["http/1.1"],"reuse_session":true,"session_ticket":false,
        "session_timeout":600,"plain_http_response":"","curves":"","dhparam":""},$TCP}
JSON
start "$OUT/trojan-server.log" trojan -c "$OUT/trojan-server.json"
remote_pid[trojan]=$started
cat >"$OUT/v2ray-server.json" <<JSON
{"log":{"loglevel":"warning"},"inbounds":[
 {"listen":"127.0.0.1","port":$R_VLESS,"protocol":"vless",
  "settings":{"clients":[{"id":"$UUID"}],"decryption":"none"},
  "streamSettings":{"network":"tcp","security":"tls",
    "tlsSettings":{"certificates":[{"certificateFile":"$OUT/cert.pem","keyFile":"$OUT/key.pem"}]}}},
 {"listen":"127.0.0.1","port":$R_V2TROJAN,"protocol":"trojan",
  "settings":{"clients":[{"password":"$PW"}]},
  "streamSettings":{"network":"tcp","security":"tls",
    "tlsSettings":{"certificates":[{"certificateFile":"$OUT/cert.pem","keyFile":"$OUT/key.pem"}]}}}],
 "outbounds":[{"protocol":"freedom","settings":{}}]}
JSON
start "$OUT/v2ray-server.log" v2ray -config "$OUT/v2ray-server.json"
remote_pid[vless-tls]=$started remote_pid[trojan-v2]=$started

# Clients: the core and the reference client per remote, each on its own port.
declare -A client_port client_pid
node_for() {  # REMOTE -> the core's proxies entry
    case $1 in
        trojan) echo "{name: remote, type: trojan, server: 127.0.0.1, port: $R_TROJAN, password: $PW, sni: localhost, skip-cert-verify: true}" ;;
        trojan-v2) echo "{name: remote, type: trojan, server: 127.0.0.1, port: $R_V2TROJAN, password: $PW, sni: localhost, skip-cert-verify: true}" ;;
        vless-tls) echo "{name: remote, type: vless, server: 127.0.0.1, port: $R_VLESS, uuid: $UUID, tls: true, servername: localhost, skip-cert-verify: true}" ;;
    esac
}
start_core() {  # LABEL REMOTE PORT BINARY
    mkdir -p "$OUT/$1"
    printf 'mixed-port: %s\nexternal-controller: 127.0.0.1:0\nlog-level: warning\nproxies:\n  - %s\nrules: ["MATCH,remote"]\n' \
        "$3" "$(node_for "$2")" >"$OUT/$1/config.yaml"
    start "$OUT/$1/stdout.log" "$4" -d "$OUT/$1" -f "$OUT/$1/config.yaml"
    client_pid[$1]=$started client_port[$1]=$3
}
start_trojan_client() {  # LABEL REMOTE_PORT PORT
    cat >"$OUT/$1.json" <<JSON
{"run_type":"client","local_addr":"127.0.0.1","local_port":$3,
 "remote_addr":"127.0.0.1","remote_port":$2,"password":["$PW"],"log_level":3,
 "ssl":{"verify":false,"verify_hostname":false,"cert":"","sni":"localhost",$CIPHER,$TLS13,
        "alpn":["http/1.1"],"reuse_session":true,"session_ticket":false,"curves":""},$TCP}
JSON
    start "$OUT/$1.log" trojan -c "$OUT/$1.json"
    client_pid[$1]=$started client_port[$1]=$3
}
read -r -a remotes <<<"${REMOTES:-trojan vless-tls trojan-v2}"
next_port=21490
for r in "${remotes[@]}"; do
    start_core "core-$r" "$r" $next_port "$CORE"
    [ -z "${BEFORE:-}" ] || start_core "before-$r" "$r" $((next_port + 2)) "$BEFORE"
    case $r in
        trojan) start_trojan_client "trojan-client-$r" $R_TROJAN $((next_port + 1)) ;;
        trojan-v2) start_trojan_client "trojan-client-$r" $R_V2TROJAN $((next_port + 1)) ;;
        vless-tls)
            cat >"$OUT/v2ray-client.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$((next_port + 1)),"protocol":"socks","settings":{"auth":"noauth","udp":false}}],
 "outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":$R_VLESS,
   "users":[{"id":"$UUID","encryption":"none"}]}]},
   "streamSettings":{"security":"tls","tlsSettings":{"serverName":"localhost","allowInsecure":true}}}]}
JSON
            start "$OUT/v2ray-client.log" v2ray -config "$OUT/v2ray-client.json"
            client_pid[v2ray-client-$r]=$started client_port[v2ray-client-$r]=$((next_port + 1)) ;;
    esac
    next_port=$((next_port + 3))
done
for p in $R_TROJAN $R_VLESS $R_V2TROJAN "${client_port[@]}"; do
    wait_port "$p" || { echo "nothing listens on $p (logs in $OUT)" >&2; exit 1; }
done
sleep 0.5

measure() {  # CLIENT REMOTE ROUND
    "$PBENCH" run --label "$1" --proxy "socks5://127.0.0.1:${client_port[$1]}" --pid "${client_pid[$1]}" \
        --remote-pid "${remote_pid[$2]}" --bytes "$BYTES" --conns "$CONNS" --scenarios "$SCENARIOS" \
        2>/dev/null | grep '^{' | sed "s/^{/{\"round\":$3,\"remote\":\"$2\",/" >>"$OUT/rounds.jsonl" ||
        echo "pbench failed for $1" >&2
}
for round in $(seq "$ROUNDS"); do
    for r in "${remotes[@]}"; do
        for c in "${!client_port[@]}"; do
            [ "${c%-$r}" != "$c" ] && [ "${c#*-client-}" = "$r" -o "${c#core-}" = "$r" -o "${c#before-}" = "$r" ] &&
                measure "$c" "$r" "$round"
        done
    done
    echo "round $round of $ROUNDS done" >&2
done

python3 "$ROOT/bench/core/interleaved_table.py" "$OUT/rounds.jsonl" "$SCENARIOS" --order remote
echo "rounds in $OUT/rounds.jsonl" >&2
