#!/usr/bin/env bash
# Alternates parse-only and full-read measurements in fresh processes and prints medians.
# Usage: bench/run-config-read.sh [build dir] [rounds]
set -euo pipefail
build=${1:-build/dev}
rounds=${2:-7}
bin=$build/bin/bench-config-read
doc=$(mktemp --suffix=.yaml)
trap 'rm -f "$doc"' EXIT
"$bin" generate "$doc"
for _ in $(seq "$rounds"); do
  "$bin" parse "$doc"
  "$bin" read "$doc"
done | python3 "$(dirname "$0")/summarize-config-read.py"
