#!/usr/bin/env bash
# DIRECT through the core beside v2ray (socks → freedom) and microsocks, taking turns round by
# round so that drifts of a shared machine (other load, CPU idle states) hit all three alike.
# Prints each round's figures and the medians over the rounds.
#
#   bench/core/run-interleaved.sh [BUILD_DIR] [ROUNDS]     (defaults: build/dev, 5)
#
# Environment: BYTES (512M), LATENCY_COUNT (2000), CONNS (64), OUT (a new temporary folder),
# SCENARIOS (down,up,latency,conc), TARGET_HOST (a name the clients ask the proxies for instead
# of 127.0.0.1, so that each connection is resolved), BEFORE=PATH/clash-core (a second build of
# the core, labelled "before", taking its turn after the first).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/dev}
ROUNDS=${2:-5}
CORE=$BUILD/bin/clash-core
BENCH=${BENCH_DIR:-/work/shared/bench}
[ -x "$CORE" ] || { echo "no $CORE: build the clash-core target first" >&2; exit 1; }
BYTES=${BYTES:-512M} LATENCY_COUNT=${LATENCY_COUNT:-2000} CONNS=${CONNS:-64}
SCENARIOS=${SCENARIOS:-down,up,latency,conc}
TARGET=()
[ -z "${TARGET_HOST:-}" ] || TARGET=(--target-host "$TARGET_HOST")
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/interleaved.XXXXXX")}
mkdir -p "$OUT"
PBENCH=${PBENCH:-$OUT/pbench}
[ -x "$PBENCH" ] || "$BENCH/build.sh" "$PBENCH" >/dev/null
PORT_CORE=21290 PORT_V2=21291 PORT_MS=21292 PORT_BEFORE=21293

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

mkdir -p "$OUT/core"
printf 'mixed-port: %s\nexternal-controller: 127.0.0.1:0\nlog-level: warning\nrules: ["MATCH,DIRECT"]\n' \
    $PORT_CORE >"$OUT/core/config.yaml"
"$CORE" -d "$OUT/core" -f "$OUT/core/config.yaml" >"$OUT/core/stdout.log" 2>&1 &
CORE_PID=$!; pids+=($CORE_PID)
if [ -n "${BEFORE:-}" ]; then
    mkdir -p "$OUT/before"
    sed "s/^mixed-port: .*/mixed-port: $PORT_BEFORE/" "$OUT/core/config.yaml" >"$OUT/before/config.yaml"
    "$BEFORE" -d "$OUT/before" -f "$OUT/before/config.yaml" >"$OUT/before/stdout.log" 2>&1 &
    BEFORE_PID=$!; pids+=($BEFORE_PID)
    wait_port $PORT_BEFORE
fi
cat >"$OUT/v2ray.json" <<JSON
{"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":$PORT_V2,"protocol":"socks","settings":{"auth":"noauth","udp":false}}],"outbounds":[{"protocol":"freedom","settings":{}}]}
JSON
v2ray -config "$OUT/v2ray.json" >"$OUT/v2ray.log" 2>&1 &
V2_PID=$!; pids+=($V2_PID)
microsocks -i 127.0.0.1 -p $PORT_MS >"$OUT/microsocks.log" 2>&1 &
MS_PID=$!; pids+=($MS_PID)
wait_port $PORT_CORE && wait_port $PORT_V2 && wait_port $PORT_MS
sleep 0.5

measure() {  # LABEL PORT PID ROUND
    "$PBENCH" run --label "$1" --proxy "socks5://127.0.0.1:$2" --pid "$3" --bytes "$BYTES" \
        --conns "$CONNS" --latency-count "$LATENCY_COUNT" --scenarios "$SCENARIOS" "${TARGET[@]}" \
        2>/dev/null | grep '^{' | sed "s/^{/{\"round\":$4,/" >>"$OUT/rounds.jsonl"
}
for r in $(seq "$ROUNDS"); do
    measure core $PORT_CORE $CORE_PID "$r"
    [ -z "${BEFORE:-}" ] || measure before $PORT_BEFORE $BEFORE_PID "$r"
    measure v2ray-socks $PORT_V2 $V2_PID "$r"
    measure microsocks $PORT_MS $MS_PID "$r"
    echo "round $r of $ROUNDS done" >&2
done

python3 - "$OUT/rounds.jsonl" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
fig = {"down": "MBps", "up": "MBps", "conc": "MBps", "latency": "p50_us"}
labels = ["core", "before", "v2ray-socks", "microsocks"]
def values(label, scen, key):
    return [r[key] for r in rows if r.get("label") == label and r.get("scenario") == scen and key in r]
print("| peer | " + " | ".join(f"{s} {k}" for s, k in fig.items()) + " | conc peak RSS MiB |")
print("|---|" + "---:|" * (len(fig) + 1))
for label in labels:
    if not any(r.get("label") == label for r in rows):
        continue
    cells = []
    for s, k in fig.items():
        v = values(label, s, k)
        cells.append(f"{statistics.median(v):.0f} ({min(v):.0f}–{max(v):.0f})" if v else "-")
    rss = values(label, "conc", "proxy_rss_peak_kb")
    cells.append(f"{max(rss) / 1024:.1f}" if rss else "-")
    print(f"| {label} | " + " | ".join(cells) + " |")
PY
