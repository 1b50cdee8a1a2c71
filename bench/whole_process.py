#!/usr/bin/python3
"""Whole simdriver processes against the integration alone: the 1000-day run against the
floor, and one process per 15-day run, with the flush to disk and without it (on tmpfs).

Example: bench/whole_process.py --bin build-bench/bin --examples examples --integration integration.json
integration.json is integration_bench's JSON output (the BM_Floor and BM_Integration figures).
Each figure is the fastest of --repeat wall-clock timings (least disturbed by other load).
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time

MODEL = "tamzel03_b"
# The 1000-day case as integration_bench makes it: the entrained example in 12:12 light/dark.
LD1000 = "switch_time=24000\nconstant_light_length=0\nextra_dark_time=0\ncycle_period=24\nlight_duration=12\n"
PER_PROCESS_RUNS = 100


def integration_figures(path):
    """(case, benchmark) -> (milliseconds, steps), from the benchmarks' "min" aggregates."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "min":
            continue
        fn, case = b["run_name"].split("/")[:2]
        out[(case, fn)] = (b["real_time"] * scale[b["time_unit"]], b.get("steps", 0))
    return out


def make_run_dir(examples, where, name, extra=""):
    d = os.path.join(where, name)
    os.makedirs(d)
    for ext in ("vals", "int", "ops"):
        shutil.copy(os.path.join(examples, "entrained", f"{MODEL}.{ext}"), d)
    if extra:
        with open(os.path.join(d, f"{MODEL}.vals"), "a", encoding="utf-8") as f:
            f.write(extra)
    return d


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=3600)


def fastest(repeat, action, prepare=None):
    best = float("inf")
    for _ in range(repeat):
        if prepare:
            prepare()
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def fresh_copy(template, d):
    """d made anew from the inputs of template."""
    def prepare():
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for ext in ("vals", "int", "ops"):
            shutil.copy(os.path.join(template, f"{MODEL}.{ext}"), d)
    return prepare


def make_runs(template, root, runs):
    """A new directory per run, trPo within 0.5 % of its value; their paths."""
    with open(os.path.join(template, f"{MODEL}.vals"), encoding="utf-8") as f:
        vals = f.read()
    shutil.rmtree(root, ignore_errors=True)
    dirs = []
    for i in range(runs):
        d = os.path.join(root, f"r{i:04d}")
        os.makedirs(d)
        with open(os.path.join(d, f"{MODEL}.vals"), "w", encoding="utf-8") as f:
            f.write(vals + f"trPo={31.8 * (1 + 0.01 * (i / max(1, runs - 1) - 0.5))!r}\n")
        for ext in ("int", "ops"):
            shutil.copy(os.path.join(template, f"{MODEL}.{ext}"), d)
        dirs.append(d)
    return dirs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="example: bench/whole_process.py --bin build-bench/bin --examples examples "
                                            "--integration integration.json")
    parser.add_argument("--bin", required=True, help="the build's bin/ (simdriver)")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--integration", required=True, help="integration_bench's JSON output")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    simdriver = os.path.join(os.path.abspath(args.bin), "simdriver")
    examples = os.path.abspath(args.examples)
    figures = integration_figures(args.integration)
    checks = []

    with tempfile.TemporaryDirectory(prefix="simdriver-process-") as where:
        print(f"\nWhole simdriver processes (wall clock, fastest of {args.repeat}; disk: {where})")
        startup = fastest(4 * args.repeat, lambda: run([simdriver, "--version"], where))
        print(f"  start and exit (simdriver --version)           {1e3 * startup:9.2f} ms")

        # The 1000-day run: in a new directory, and again over its own results.
        template = make_run_dir(examples, where, "ld1000", LD1000)
        d = os.path.join(where, "ld1000-run")
        fresh = fastest(args.repeat, lambda: run([simdriver], d), fresh_copy(template, d))
        again = fastest(args.repeat, lambda: run([simdriver], d))
        floor, _ = figures[("LD1000", "BM_Floor")]
        integration, steps = figures[("LD1000", "BM_Integration")]
        print("\n1000 days of 12:12 light/dark, reference parameters")
        for label, t in (("integration alone (integration_bench)", integration / 1e3),
                         ("whole process, a new directory", fresh),
                         ("whole process, over its earlier results", again)):
            print(f"  {label:46s} {1e3 * t:9.1f} ms  {1e6 * t / steps:6.2f} us/step  "
                  f"{1e3 * t / floor:6.3f} of the floor  {1e3 * t / integration:5.2f}x the integration")
        checks.append(("whole process / floor, 1000-day run, new directory", 1e3 * fresh / floor, "<=", 0.075))
        checks.append(("integration alone / floor, 1000-day run", integration / floor, "<=", 0.065))

        # One process per 15-day run: on disk, and on tmpfs, where the flush has nothing to wait for.
        base = make_run_dir(examples, where, "base")
        entrained, _ = figures[("entrained", "BM_Integration")]
        print(f"\n{PER_PROCESS_RUNS} processes, one per 15-day run (the entrained example, trPo varied within 0.5 %)")
        roots = [("on disk, flushed", where)]
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            roots.append(("on tmpfs (/dev/shm): without the flush", "/dev/shm"))
        per_run = {}
        for label, parent in roots:
            with tempfile.TemporaryDirectory(prefix="simdriver-process-", dir=parent) as root:
                runs_dir = os.path.join(root, "runs")
                dirs = []

                def prepare():
                    dirs[:] = make_runs(base, runs_dir, PER_PROCESS_RUNS)

                def one_process_each():
                    for d in dirs:
                        run([simdriver], d)
                t = fastest(max(1, args.repeat // 2), one_process_each, prepare)
            per_run[label] = t / PER_PROCESS_RUNS
            print(f"  {label:46s} {1e3 * per_run[label]:9.2f} ms per run  "
                  f"{1e3 * per_run[label] / entrained:5.2f}x its integration ({entrained:.2f} ms)")
        if len(roots) > 1:
            checks.append(("process per 15-day run / its integration, no flush",
                           1e3 * per_run[roots[1][0]] / entrained, "<=", 3.0))

    print("\nWhole-process targets")
    for label, value, op, target in checks:
        ok = value <= target if op == "<=" else value >= target
        print(f"  {label:54s} {value:7.3f}  (target {op} {target})  {'met' if ok else 'NOT MET'}")


if __name__ == "__main__":
    main()
