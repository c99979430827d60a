#!/usr/bin/env bash
# The engine's speed: start-up, loading a 10,000-node subscription from its local copy against
# reading it alone, and 500 latency tests at once. Every run has a fresh home of its own;
# prints each JSON line, then the medians.
# Usage: bench/run-engine.sh [build dir] [rounds]
set -euo pipefail
build=${1:-build/dev}
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/bench-config-read" generate "$work/doc.yaml"

fresh() {
  local home
  home=$(mktemp -d -p "$work")
  # The app logs to standard output too; the figures are the JSON lines.
  HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config "$@" 2>/dev/null | grep "^{"
}

for _ in $(seq "$rounds"); do
  fresh "$build/bin/bench-engine" startup
  fresh "$build/bin/bench-engine" load "$work/doc.yaml"
  "$build/bin/bench-config-read" read "$work/doc.yaml"
  fresh "$build/bin/bench-engine" latency 500 300
done | tee "$work/lines.jsonl"
python3 - "$work/lines.jsonl" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
def med(kind, field):
    return statistics.median(r[field] for r in rows if r.get("bench", r.get("mode")) == kind)
startup = med("startup", "answering_ms")
load, check, read = med("load", "load_ms"), med("load", "check_ms"), med("read", "ms")
print(f"startup: both services answering after {startup:.0f} ms (target < 300)")
print(f"load: {load:.0f} ms; read {read:.0f} ms + check {check:.0f} ms = {read + check:.0f} ms; "
      f"ratio {load / (read + check):.2f} (target <= 1.5 x read + check: {1.5 * read + check:.0f} ms)")
print(f"latency: 500 tests done after {med('latency', 'all_done_ms'):.0f} ms "
      f"(target <= 4000), longest event-loop stall {max(r['max_stall_ms'] for r in rows if r.get('bench') == 'latency')} ms "
      f"of which busy {max(r['max_busy_ms'] for r in rows if r.get('bench') == 'latency')} ms (target <= 50)")
PY
