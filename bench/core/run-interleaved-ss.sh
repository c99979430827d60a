#!/usr/bin/env bash
# The core's Shadowsocks outbound beside ss-local, both talking to the same remote server,
# taking turns round by round so that drifts of a shared machine hit both alike. Remotes:
# ss-server (aes-128-gcm, chacha20-ietf-poly1305) and v2ray's Shadowsocks inbound (the same
# two ciphers; ss-server is slow at AES, v2ray is not). Prints each round's figures and the
# medians with their range.
#
#   bench/core/run-interleaved-ss.sh [BUILD_DIR] [ROUNDS]     (defaults: build/dev, 5)
#
# Environment: BYTES (512M), CONNS (64), SCENARIOS (down,up,conc; `latency` prints the p50 of
# connection setup), OUT (a new temporary folder), SERVER (127.0.0.1: how the clients are told
# the remote servers' address; a name such as localhost makes each connection resolve it);
# BEFORE=PATH/clash-core adds a second build of the core as a client of each remote
# (`before-*` rows), for a before/after comparison taking the same turns; PLUGIN=obfs-http,
# obfs-tls or v2ray puts the plugin's server (obfs-server, v2ray-plugin) in front of the two
# ss-servers and has both clients speak it (ss-local through obfs-local or v2ray-plugin, a
# child process whose CPU time pbench does not see: compare throughput only).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/dev}
ROUNDS=${2:-5}
CORE=$BUILD/bin/clash-core
BENCH=${BENCH_DIR:-/work/shared/bench}
[ -x "$CORE" ] || { echo "no $CORE: build the clash-core target first" >&2; exit 1; }
command -v ss-server >/dev/null && command -v ss-local >/dev/null && command -v v2ray >/dev/null ||
    { echo "needs ss-server, ss-local (shadowsocks-libev) and v2ray" >&2; exit 1; }
PLUGIN=${PLUGIN:-}
case "$PLUGIN" in
    "") ;;
    obfs-http|obfs-tls) command -v obfs-server >/dev/null && command -v obfs-local >/dev/null ||
        { echo "PLUGIN=$PLUGIN needs obfs-server and obfs-local (simple-obfs)" >&2; exit 1; } ;;
    v2ray) command -v ss-v2ray-plugin >/dev/null ||
        { echo "PLUGIN=v2ray needs ss-v2ray-plugin" >&2; exit 1; } ;;
    *) echo "PLUGIN must be obfs-http, obfs-tls or v2ray" >&2; exit 1 ;;
esac
BYTES=${BYTES:-512M} CONNS=${CONNS:-64} SCENARIOS=${SCENARIOS:-down,up,conc}
SERVER=${SERVER:-127.0.0.1}
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/interleaved-ss.XXXXXX")}
mkdir -p "$OUT"
PBENCH=${PBENCH:-$OUT/pbench}
[ -x "$PBENCH" ] || "$BENCH/build.sh" "$PBENCH" >/dev/null
PW=pbench-secret

. "$ROOT/bench/core/processes.sh"

# Remote ends: NAME METHOD PORT, each with its server's PID in remote_pid[NAME].
declare -A remote_pid
remotes=(ss-aes:aes-128-gcm:21382 ss-chacha:chacha20-ietf-poly1305:21383
         v2ss-aes:aes-128-gcm:21384 v2ss-chacha:chacha20-ietf-poly1305:21385)
for r in "${remotes[@]:0:2}"; do
    IFS=: read -r name method port <<<"$r"
    start "$OUT/$name-server.log" ss-server -s 127.0.0.1 -p "$port" -k "$PW" -m "$method" -t 60
    remote_pid[$name]=$started
done
# With a plugin, the clients reach the ss-servers through its server, 100 ports above.
plugin_yaml="" plugin_args=()
case "$PLUGIN" in
    obfs-*)
        plugin_yaml=", plugin: obfs, plugin-opts: {mode: ${PLUGIN#obfs-}, host: bing.com}"
        plugin_args=(--plugin obfs-local --plugin-opts "obfs=${PLUGIN#obfs-};obfs-host=bing.com")
        for r in "${remotes[@]:0:2}"; do
            IFS=: read -r name method port <<<"$r"
            start "$OUT/$name-plugin.log" obfs-server -s 127.0.0.1 -p $((port + 100)) \
                -r "127.0.0.1:$port" --obfs "${PLUGIN#obfs-}" -t 60
        done ;;
    v2ray)
        plugin_yaml=", plugin: v2ray-plugin, plugin-opts: {mode: websocket, host: bing.com}"
        plugin_args=(--plugin ss-v2ray-plugin --plugin-opts "host=bing.com")
        for r in "${remotes[@]:0:2}"; do
            IFS=: read -r name method port <<<"$r"
            start "$OUT/$name-plugin.log" ss-v2ray-plugin -server -localAddr 127.0.0.1 \
                -localPort $((port + 100)) -remoteAddr 127.0.0.1 -remotePort "$port" -loglevel none
        done ;;
esac
[ -z "$PLUGIN" ] || remotes=("${remotes[@]:0:2}")
cat >"$OUT/v2ray-ss.json" <<JSON
{"log":{"loglevel":"warning"},"inbounds":[
 {"listen":"127.0.0.1","port":21384,"protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"$PW","network":"tcp"}},
 {"listen":"127.0.0.1","port":21385,"protocol":"shadowsocks","settings":{"method":"chacha20-ietf-poly1305","password":"$PW","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom","settings":{}}]}
JSON
start "$OUT/v2ray-ss.log" v2ray -config "$OUT/v2ray-ss.json"
remote_pid[v2ss-aes]=$started remote_pid[v2ss-chacha]=$started

# Clients: one core and one ss-local per remote, each on its own port.
declare -A client_port client_pid
next_port=21390
for r in "${remotes[@]}"; do
    IFS=: read -r name method port <<<"$r"
    [ -z "$PLUGIN" ] || port=$((port + 100))
    mkdir -p "$OUT/core-$name"
    cat >"$OUT/core-$name/config.yaml" <<YAML
mixed-port: $next_port
external-controller: 127.0.0.1:0
log-level: warning
proxies:
  - {name: remote, type: ss, server: $SERVER, port: $port, cipher: $method, password: $PW$plugin_yaml}
rules: ["MATCH,remote"]
YAML
    start "$OUT/core-$name/stdout.log" "$CORE" -d "$OUT/core-$name" -f "$OUT/core-$name/config.yaml"
    client_pid[core-$name]=$started client_port[core-$name]=$next_port
    if [ -n "${BEFORE:-}" ]; then
        mkdir -p "$OUT/before-$name"
        sed "s/^mixed-port: .*/mixed-port: $((next_port + 2))/" "$OUT/core-$name/config.yaml" \
            >"$OUT/before-$name/config.yaml"
        start "$OUT/before-$name/stdout.log" "$BEFORE" -d "$OUT/before-$name" -f "$OUT/before-$name/config.yaml"
        client_pid[before-$name]=$started client_port[before-$name]=$((next_port + 2))
    fi
    start "$OUT/ss-local-$name.log" ss-local -s "$SERVER" -p "$port" -l $((next_port + 1)) \
        -b 127.0.0.1 -k "$PW" -m "$method" "${plugin_args[@]}"
    client_pid[ss-local-$name]=$started client_port[ss-local-$name]=$((next_port + 1))
    next_port=$((next_port + 3))
done
for r in "${remotes[@]}"; do
    wait_port "${r##*:}"
    [ -z "$PLUGIN" ] || wait_port $((${r##*:} + 100))
done
for c in "${!client_port[@]}"; do wait_port "${client_port[$c]}"; done
sleep 0.5

measure() {  # CLIENT REMOTE ROUND
    "$PBENCH" run --label "$1" --proxy "socks5://127.0.0.1:${client_port[$1]}" --pid "${client_pid[$1]}" \
        --remote-pid "${remote_pid[$2]}" --bytes "$BYTES" --conns "$CONNS" --scenarios "$SCENARIOS" \
        2>/dev/null | grep '^{' | sed "s/^{/{\"round\":$3,\"remote\":\"$2\",/" >>"$OUT/rounds.jsonl"
}
for round in $(seq "$ROUNDS"); do
    for r in "${remotes[@]}"; do
        name=${r%%:*}
        measure "core-$name" "$name" "$round"
        [ -z "${BEFORE:-}" ] || measure "before-$name" "$name" "$round"
        measure "ss-local-$name" "$name" "$round"
    done
    echo "round $round of $ROUNDS done" >&2
done

python3 "$ROOT/bench/core/interleaved_table.py" "$OUT/rounds.jsonl" "$SCENARIOS" --order listed
echo "rounds in $OUT/rounds.jsonl" >&2
