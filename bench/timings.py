"""Timing helpers shared by the bench scripts: the fastest of repeated wall-clock timings, and
the integration alone as integration_bench measures it, taken close to what it is set against
so that a ratio's two sides see the same load."""
import json
import subprocess
import time


def fastest(repeat, action, prepare=None):
    best = float("inf")
    for _ in range(repeat):
        if prepare:
            prepare()
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def integration_bench(binary, names):
    """{"BM_Integration/entrained": (ms, steps), ...}: the "min" aggregates of the named
    integration_bench benchmarks (function/case), run now on this process's cores."""
    pattern = "^(" + "|".join(n.replace("/", "/(") + ")" for n in names) + ")/"
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json"], check=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=3600).stdout
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "min":
            name = "/".join(b["run_name"].split("/")[:2])
            figures[name] = (b["real_time"] * scale[b["time_unit"]], b.get("steps", 0))
    missing = [n for n in names if n not in figures]
    if missing:
        raise SystemExit(f"{binary}: no figure for {', '.join(missing)}")
    return figures
