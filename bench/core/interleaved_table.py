#!/usr/bin/env python3
"""The table the interleaved benchmarks print: each client's medians (and range) over the
rounds in a rounds.jsonl written by pbench, one column per scenario and figure.

    interleaved_table.py ROUNDS_JSONL SCENARIOS [--order listed|sorted|remote]

Throughput for the bulk scenarios, the p50 in microseconds for connection setup; columns for
the remote server's CPU and for other programs' CPU appear when the rounds carry them."""
import json
import statistics
import sys


def main():
    path, scenarios = sys.argv[1], sys.argv[2].split(",")
    order = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--order" else "sorted"
    rows = [json.loads(line) for line in open(path) if line.strip()]

    def values(label, scen, key):
        return [r[key] for r in rows
                if r.get("label") == label and r.get("scenario") == scen and key in r]

    def cell(v, digits=0):
        if not v:
            return "-"
        return f"{statistics.median(v):.{digits}f} ({min(v):.{digits}f}–{max(v):.{digits}f})"

    figure = {s: ("p50_us", "p50 µs") if s == "latency" else ("MBps", "MB/s") for s in scenarios}
    has_remote = any("remote_cpu_pct" in r for r in rows)
    has_others = any("others_cpu_pct" in r for r in rows)
    header = [f"{s} {figure[s][1]}" for s in scenarios] + [f"{s} CPU ns/B" for s in scenarios]
    if has_remote:
        header += [f"{s} server CPU %" for s in scenarios]
    header.append("peak RSS MiB")
    if has_others:
        header.append("others CPU % (max)")
    print("| client | " + " | ".join(header) + " |")
    print("|---|" + "---:|" * len(header))

    labels = list(dict.fromkeys(r["label"] for r in rows if r.get("scenario") in scenarios))
    if order == "sorted":
        labels.sort()
    elif order == "remote":  # each remote's clients together: core, before, reference
        remote_of = {r["label"]: r.get("remote", "") for r in rows}
        labels.sort(key=lambda l: (remote_of.get(l, ""), l))
    for label in labels:
        cells = [cell(values(label, s, figure[s][0])) for s in scenarios]
        cells += [cell(values(label, s, "proxy_cpu_ns_per_B"), 2) for s in scenarios]
        if has_remote:
            cells += [cell(values(label, s, "remote_cpu_pct")) for s in scenarios]
        rss = [v for s in scenarios for v in values(label, s, "proxy_rss_peak_kb")]
        cells.append(f"{max(rss) / 1024:.1f}" if rss else "-")
        if has_others:
            others = [v for s in scenarios for v in values(label, s, "others_cpu_pct")]
            cells.append(f"{max(others):.0f}" if others else "-")
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
