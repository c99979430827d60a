#!/usr/bin/env bash
# Resident memory of the app with a 20,000-node subscription: the document is served on
# 127.0.0.1, stored as a subscription in a fresh home, then one measured run loads it as the
# app does at start, makes ten node choices and a refresh, and refreshes CYCLES times more.
# Usage: bench/run-memory.sh [build dir] [cycles] [on]   ("on": the system proxy reported on)
set -euo pipefail
# The core's fixed ports (6540 for the delay service, 9090 for the controller) are shared by
# every process on the machine: tests running beside the benchmark would talk to its core and
# it to theirs. A network namespace of its own (root or user namespaces) keeps them apart.
if [ -z "${ORVANTA_BENCH_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env ORVANTA_BENCH_NETNS=1 unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
[ -n "${ORVANTA_BENCH_NETNS:-}" ] || echo "warning: no network namespace; other processes may share the core's ports" >&2
build=${1:-build/dev}
cycles=${2:-100}
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$build/bin/bench-memory" generate "$work/sub.yaml"
echo "document: $(stat -c %s "$work/sub.yaml") bytes"
"$build/bin/bench-memory" serve "$work/sub.yaml" >"$work/port" &
server=$!
until [ -s "$work/port" ]; do sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/sub.yaml"

home="$work/home"
mkdir -p "$home"
in_home() {
  # The app logs to standard output too; the figures are the JSON lines.
  HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config "$@" 2>/dev/null | grep "^{"
}
in_home "$build/bin/bench-memory" add "$url"
in_home "$build/bin/bench-memory" run "$cycles" ${3:-} | tee "$work/lines.jsonl"
python3 - "$work/lines.jsonl" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
by = {r["stage"]: r for r in rows if r["stage"] != "cycle"}
cycles = [r for r in rows if r["stage"] == "cycle"]
mib = lambda kb: kb / 1024
print(f"after loading: {mib(by['loaded']['rss_kb']):.0f} MiB resident (target <= 250), "
      f"heap {mib(by['loaded']['heap_kb']):.0f} MiB; engine alone {mib(by['engine']['rss_kb']):.0f} MiB; "
      f"read and checked, before the core runs it: {mib(by['read']['rss_kb']):.0f} MiB, "
      f"heap {mib(by['read']['heap_kb']):.0f} MiB")
print(f"after ten choices: {mib(by['chosen']['rss_kb']):.0f} MiB; after a refresh: "
      f"{mib(by['refreshed']['rss_kb']):.0f} MiB, heap {mib(by['refreshed']['heap_kb']):.0f} MiB "
      f"(target <= 300)")
if cycles:
    first, last = cycles[0], cycles[-1]
    print(f"refresh cycles {first['cycle']}..{last['cycle']}: {mib(first['rss_kb']):.0f} -> "
          f"{mib(last['rss_kb']):.0f} MiB resident, heap {mib(first['heap_kb']):.0f} -> "
          f"{mib(last['heap_kb']):.0f} MiB (target: no growth)")
print(f"peak: {mib(max(r['hwm_kb'] for r in rows)):.0f} MiB")
PY
