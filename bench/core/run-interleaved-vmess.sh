#!/usr/bin/env bash
# The core's VMess outbound beside v2ray as a VMess client, both talking to the same v2ray VMess
# inbound (plain TCP, alterId 0), taking turns round by round so that drifts of a shared
# machine hit both alike. One remote per body cipher:
#   vmess-aes:     cipher aes-128-gcm;        clients: the core, v2ray (SOCKS in, VMess out)
#   vmess-chacha:  cipher chacha20-poly1305;  clients: the core, v2ray
#   core-direct-copy: the core relaying straight to the targets through its copy loop (no
#                     splice, no VMess): the floor of what any copying outbound costs here.
# Prints the medians (and range) of each client's figures.
#
#   bench/core/run-interleaved-vmess.sh [BUILD_DIR] [ROUNDS]     (defaults: build/dev, 3)
#
# Environment: BYTES (512M), CONNS (64), SCENARIOS (down,up,conc), REMOTES (vmess-aes
# vmess-chacha), OUT (a new temporary folder), BEFORE=PATH/clash-core adds a second build of the
# core as a client of each remote (before-*), DIRECT=0 leaves out core-direct-copy.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/dev}
ROUNDS=${2:-3}
CORE=$BUILD/bin/clash-core
BENCH=${BENCH_DIR:-/work/shared/bench}
[ -x "$CORE" ] || { echo "no $CORE: build the clash-core target first" >&2; exit 1; }
command -v v2ray >/dev/null || { echo "needs v2ray" >&2; exit 1; }
BYTES=${BYTES:-512M} CONNS=${CONNS:-64} SCENARIOS=${SCENARIOS:-down,up,conc}
read -r -a remotes <<<"${REMOTES:-vmess-aes vmess-chacha}"
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/interleaved-vmess.XXXXXX")}
mkdir -p "$OUT"
PBENCH=${PBENCH:-$OUT/pbench}
[ -x "$PBENCH" ] || "$BENCH/build.sh" "$PBENCH" >/dev/null
UUID=b831381d-6324-4d53-ad4f-8cda48b30811
R_VMESS=21582

. "$ROOT/bench/core/processes.sh"

cat >"$OUT/v2ray-server.json" <<JSON
{"log":{"loglevel":"warning"},"inbounds":[
 {"listen":"127.0.0.1","port":$R_VMESS,"protocol":"vmess",
  "settings":{"clients":[{"id":"$UUID","alterId":0}]}}],
 "outbounds":[{"protocol":"freedom","settings":{}}]}
JSON
start "$OUT/v2ray-server.log" v2ray -config "$OUT/v2ray-server.json"
server_pid=$started

cipher_of() { case $1 in vmess-aes) echo aes-128-gcm ;; vmess-chacha) echo chacha20-poly1305 ;; esac; }

declare -A client_port client_pid client_remote
start_core() {  # LABEL REMOTE PORT BINARY
    mkdir -p "$OUT/$1"
    printf 'mixed-port: %s\nexternal-controller: 127.0.0.1:0\nlog-level: warning\nproxies:\n  - %s\nrules: ["MATCH,remote"]\n' \
        "$3" "{name: remote, type: vmess, server: 127.0.0.1, port: $R_VMESS, uuid: $UUID, alterId: 0, cipher: $(cipher_of "$2")}" \
        >"$OUT/$1/config.yaml"
    start "$OUT/$1/stdout.log" "$4" -d "$OUT/$1" -f "$OUT/$1/config.yaml"
    client_pid[$1]=$started client_port[$1]=$3 client_remote[$1]=$2
}
next_port=21590
for r in "${remotes[@]}"; do
    cipher=$(cipher_of "$r")
    start_core "core-$r" "$r" "$next_port" "$CORE"
    [ -z "${BEFORE:-}" ] || start_core "before-$r" "$r" $((next_port + 2)) "$BEFORE"
    cat >"$OUT/v2ray-client-$r.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$((next_port + 1)),"protocol":"socks","settings":{"auth":"noauth","udp":false}}],
 "outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":$R_VMESS,
   "users":[{"id":"$UUID","alterId":0,"security":"$cipher"}]}]}}]}
JSON
    start "$OUT/v2ray-client-$r.log" v2ray -config "$OUT/v2ray-client-$r.json"
    client_pid[v2ray-client-$r]=$started client_port[v2ray-client-$r]=$((next_port + 1))
    client_remote[v2ray-client-$r]=$r
    next_port=$((next_port + 3))
done
if [ "${DIRECT:-1}" != 0 ]; then
    mkdir -p "$OUT/core-direct-copy"
    printf 'mixed-port: %s\nexternal-controller: 127.0.0.1:0\nlog-level: warning\nrules: ["MATCH,DIRECT"]\n' \
        "$next_port" >"$OUT/core-direct-copy/config.yaml"
    ORVANTA_CORE_SPLICE=0 start "$OUT/core-direct-copy/stdout.log" \
        "$CORE" -d "$OUT/core-direct-copy" -f "$OUT/core-direct-copy/config.yaml"
    client_pid[core-direct-copy]=$started client_port[core-direct-copy]=$next_port
    client_remote[core-direct-copy]=none
fi
for p in $R_VMESS "${client_port[@]}"; do
    wait_port "$p" || { echo "nothing listens on $p (logs in $OUT)" >&2; exit 1; }
done
sleep 0.5

measure() {  # CLIENT ROUND
    "$PBENCH" run --label "$1" --proxy "socks5://127.0.0.1:${client_port[$1]}" --pid "${client_pid[$1]}" \
        --remote-pid "$server_pid" --bytes "$BYTES" --conns "$CONNS" --scenarios "$SCENARIOS" \
        2>/dev/null | grep '^{' | sed "s/^{/{\"round\":$2,\"remote\":\"${client_remote[$1]}\",/" >>"$OUT/rounds.jsonl" ||
        echo "pbench failed for $1" >&2
}
for round in $(seq "$ROUNDS"); do
    for r in "${remotes[@]}"; do
        [ -z "${BEFORE:-}" ] || measure "before-$r" "$round"
        measure "core-$r" "$round"
        measure "v2ray-client-$r" "$round"
    done
    [ "${DIRECT:-1}" = 0 ] || measure core-direct-copy "$round"
    echo "round $round of $ROUNDS done" >&2
done

python3 "$ROOT/bench/core/interleaved_table.py" "$OUT/rounds.jsonl" "$SCENARIOS" --order remote
echo "rounds in $OUT/rounds.jsonl" >&2
