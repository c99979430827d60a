"""Medians of bench-config-read's JSON lines (stdin), and the read/parse ratios."""
import json
import statistics
import sys

rows = [json.loads(line) for line in sys.stdin if line.strip()]
medians = {}
for mode in ("parse", "read"):
    runs = [r for r in rows if r["mode"] == mode]
    ms = statistics.median(r["ms"] for r in runs)
    mib = statistics.median(r["peakMiB"] for r in runs)
    medians[mode] = (ms, mib)
    print(f"{mode:5}  {runs[0]['bytes'] / 1e6:.2f} MB  {runs[0]['items']} items  "
          f"median {ms:.0f} ms  peak +{mib:.1f} MiB  ({len(runs)} runs)")
print(f"read/parse: time {medians['read'][0] / medians['parse'][0]:.2f}x  "
      f"memory {medians['read'][1] / medians['parse'][1]:.2f}x")
