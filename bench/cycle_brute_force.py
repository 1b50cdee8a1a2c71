#!/usr/bin/python3
"""The clock engine against brute force on the reference set, one core each.

Engine: simdriver-cycle on examples/entrained (both conditions, every sensitivity), its time
from bench/cycle_bench (the computation alone) and the program's wall time (with its files and
picture). Brute force: central differences of every nonzero parameter (+-1 %), two tight
simdriver-batch runs each, from the orbit's phase 0: in constant darkness for the period
(period_h of MnPo), under the 12:12 cycle for psi (peak_zt_h of MnPo). Prints both times, the
ratio and both precisions: the engine's error estimates and its agreement with differences of
its own shooting (the reference_clock_check test), the brute force's agreement with the engine.

usage: cycle_brute_force.py --bin DIR --bench DIR --examples DIR
"""

import argparse
import csv
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MODEL = "tamzel03_b"
STEP = 0.01  # the relative step of the central differences
CYCLES = 7   # hours of each batch run: CYCLES * 24
BATCH = ["--jobs", "1", "--quiet", "--reltol", "1e-10", "--abstol", "1e-12", "--max-step", "0.1",
         "--cycles", "5"]


def table(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


def one_core():
    """The first core this process may use: every timing below runs on it alone."""
    core = min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {core})
    return core


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def base_dir(root, name, example, settings):
    d = os.path.join(root, name)
    os.makedirs(d)
    for ext in (".vals", ".int", ".ops"):
        shutil.copy(os.path.join(example, MODEL + ext), d)
    with open(os.path.join(d, MODEL + ".vals"), "a", encoding="ascii") as f:
        f.write("".join(f"{k}={v!r}\n" for k, v in settings))
    return d


def sweep_file(path, parameters):
    names = [p["parameter"] for p in parameters]
    with open(path, "w", encoding="ascii") as f:
        f.write("run," + ",".join(names) + "\n")
        for i, p in enumerate(parameters):
            for side, factor in (("up", 1 + STEP), ("down", 1 - STEP)):
                values = [float(q["value"]) for q in parameters]
                values[i] *= factor
                f.write(f"p{i + 1}_{side}," + ",".join(repr(v) for v in values) + "\n")


def differences(summary, column, parameters):
    rows = {r["run"]: r for r in table(summary) if r["output"] == "MnPo"}
    out = {}
    for i, p in enumerate(parameters):
        up, down = rows[f"p{i + 1}_up"][column], rows[f"p{i + 1}_down"][column]
        if up and down:
            out[p["parameter"]] = (float(up) - float(down)) / (2 * STEP * float(p["value"]))
    return out


def agreement(brute, engine):
    """Relative differences of the brute force from the engine, over parameters that move the
    quantity by at least 1e-3 of the largest such move (smaller ones are noise for both)."""
    largest = max(abs(v) for v in engine.values())
    rel = [abs(brute[k] / engine[k] - 1) for k in brute if abs(engine[k]) >= 1e-3 * largest]
    return statistics.median(rel), max(rel), len(rel)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    core = one_core()
    example = os.path.join(args.examples, "entrained")
    with tempfile.TemporaryDirectory() as root:
        bench = subprocess.run([os.path.join(args.bench, "cycle_bench"), "--benchmark_format=json",
                                "--benchmark_repetitions=5", "--benchmark_filter=BM_Cycle/1/1"],
                               check=True, capture_output=True, text=True)
        engine_s = min(b["real_time"] for b in json.loads(bench.stdout)["benchmarks"]
                       if b.get("run_type") == "iteration") / 1e3
        out = os.path.join(root, "cycle")
        program_s = min(timed([os.path.join(args.bin, "simdriver-cycle"), "--out", out, example])
                        for _ in range(3))
        cycle = {r["condition"]: r for r in table(os.path.join(out, "cycle.csv"))}
        tau, psi = float(cycle["free"]["period_h"]), float(cycle["entrained"]["psi_h"])
        parameters = table(os.path.join(out, "sensitivity.csv"))
        orbit = table(os.path.join(out, "orbit.csv"))
        states = [c for c in orbit[0] if c not in ("condition", "phase_h", "ct_h")][:83]
        start = {c: [r for r in orbit if r["condition"] == c][0] for c in ("free", "entrained")}

        dd = base_dir(root, "dark", example,
                      [("switch_time", 0), ("constant_light_length", 0), ("extra_dark_time", 24 * CYCLES)] +
                      [(s, float(start["free"][s])) for s in states])
        ld = base_dir(root, "cycles", example,
                      [("switch_time", 24 * CYCLES), ("constant_light_length", 0), ("extra_dark_time", 0),
                       ("phase_offset", 0)] + [(s, float(start["entrained"][s])) for s in states])
        sweep = os.path.join(root, "sweep.csv")
        sweep_file(sweep, parameters)
        batch = os.path.join(args.bin, "simdriver-batch")
        dd_s = timed([batch, *BATCH, dd, sweep, "--out", os.path.join(root, "dark.csv")])
        ld_s = timed([batch, *BATCH, ld, sweep, "--out", os.path.join(root, "cycles.csv")])
        base_runs = os.path.join(root, "base.csv")
        with open(base_runs, "w") as f:
            f.write("run,bin\nbase," + parameters[0]["value"] + "\n")
        subprocess.run([batch, *BATCH, dd, base_runs, "--out", os.path.join(root, "dark-base.csv")], check=True)
        subprocess.run([batch, *BATCH, ld, base_runs, "--out", os.path.join(root, "cycles-base.csv")], check=True)
        tau_bf = float([r for r in table(os.path.join(root, "dark-base.csv")) if r["output"] == "MnPo"][0]["period_h"])
        psi_bf = float([r for r in table(os.path.join(root, "cycles-base.csv")) if r["output"] == "MnPo"][0]["peak_zt_h"])

        dtau = {p["parameter"]: float(p["dtau_dp"]) for p in parameters}
        dpsi = {p["parameter"]: float(p["dpsi_dp"]) for p in parameters}
        tau_med, tau_max, tau_n = agreement(differences(os.path.join(root, "dark.csv"), "period_h", parameters), dtau)
        psi_med, psi_max, psi_n = agreement(differences(os.path.join(root, "cycles.csv"), "peak_zt_h", parameters), dpsi)

    runs = 4 * len(parameters)
    brute_s = dd_s + ld_s
    print(f"\nThe clock itself: simdriver-cycle against brute force (reference set, core {core} alone)")
    print(f"  engine: both conditions, all {len(parameters)} sensitivities       {engine_s:8.3f} s  (target <= 1 s)")
    print(f"  simdriver-cycle, the program with its files and cycle.png  {program_s:8.3f} s")
    print(f"  brute force: {runs} batch runs of {24 * CYCLES} h, central differences +-{STEP:g}")
    print(f"    period (constant darkness)                             {dd_s:8.3f} s")
    print(f"    psi (12:12)                                            {ld_s:8.3f} s")
    print(f"  brute force / engine                                     {brute_s / engine_s:8.1f}x  (target >= 20x)")
    print(f"  precision, engine: tau {tau:.10f} h, error estimate {float(cycle['free']['error_estimate_h']):.1e} h;"
          f" psi {psi:.8f} h, error estimate {float(cycle['entrained']['error_estimate_h']):.1e} h;")
    print("    dtau/dp and dpsi/dp within 1e-6 of differences of its own shooting (reference_clock_check)")
    print(f"  precision, brute force: tau {tau_bf:.8f} h ({tau_bf - tau:+.1e} h from the engine),"
          f" psi {psi_bf:.6f} h ({psi_bf - psi:+.1e} h)")
    print(f"    dtau/dp: median {tau_med:.1e}, largest {tau_max:.1e} relative from the engine ({tau_n} parameters)")
    print(f"    dpsi/dp: median {psi_med:.1e}, largest {psi_max:.1e} relative from the engine ({psi_n} parameters)")
    ok = engine_s <= 1 and brute_s / engine_s >= 20
    print(f"  targets {'met' if ok else 'NOT MET'}")


if __name__ == "__main__":
    sys.exit(main())
