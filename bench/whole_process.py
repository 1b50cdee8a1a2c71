#!/usr/bin/python3
"""Whole simdriver processes against the integration alone: the 1000-day run against the
floor, and one process per 15-day run, flushed on disk and without the flush (on tmpfs).

Example: bench/whole_process.py --bin build-bench/bin --examples examples
The integration alone and the floor are integration_bench's (beside the bin/ folder, or
--integration-bench), measured in turn with the processes so that both sides of a ratio see
the same load. Each figure is the fastest over --repeat rounds.
"""
import argparse
import os
import shutil
import subprocess
import tempfile

from timings import fastest, integration_bench

MODEL = "tamzel03_b"
# The 1000-day case as integration_bench makes it: the entrained example in 12:12 light/dark.
LD1000 = "switch_time=24000\nconstant_light_length=0\nextra_dark_time=0\ncycle_period=24\nlight_duration=12\n"
PER_PROCESS_RUNS = 100
# The long run in one process, step by step from the integration alone to the whole run.
IN_PROCESS = [("BM_Integration", "in one process: the integration alone"),
              ("BM_IntegrationRecorded", "  + the recorder"),
              ("BM_RunWithoutFiles", "  + inputs read, result files formatted"),
              ("BM_RunWithFiles", "  + result files written, flushed")]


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


def per_process_ms(simdriver, template, parent):
    """Milliseconds per run of one simdriver process per run, each in a new directory under parent."""
    with tempfile.TemporaryDirectory(prefix="simdriver-process-", dir=parent) as root:
        dirs = make_runs(template, os.path.join(root, "runs"), PER_PROCESS_RUNS)

        def one_process_each():
            for d in dirs:
                run([simdriver], d)
        return 1e3 * fastest(1, one_process_each) / PER_PROCESS_RUNS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="example: bench/whole_process.py --bin build-bench/bin --examples examples")
    parser.add_argument("--bin", required=True, help="the build's bin/ (simdriver)")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--integration-bench", help="integration_bench (default: ../bench/ beside --bin)")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    simdriver = os.path.join(bin_dir, "simdriver")
    bench = args.integration_bench or os.path.join(os.path.dirname(bin_dir), "bench", "integration_bench")
    examples = os.path.abspath(args.examples)
    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    best = {}

    def keep(name, value):
        best[name] = min(best.get(name, float("inf")), value)

    with tempfile.TemporaryDirectory(prefix="simdriver-process-") as where:
        template = make_run_dir(examples, where, "ld1000", LD1000)
        base = make_run_dir(examples, where, "base")
        d = os.path.join(where, "ld1000-run")
        for _ in range(args.repeat):
            figures = integration_bench(bench, [f"{fn}/LD1000" for fn, _ in IN_PROCESS] + ["BM_Integration/entrained"])
            steps = figures["BM_Integration/LD1000"][1]
            for fn, _ in IN_PROCESS:
                keep(fn, figures[f"{fn}/LD1000"][0])
            keep("integration entrained", figures["BM_Integration/entrained"][0])
            keep("start", 1e3 * fastest(10, lambda: run([simdriver, "--version"], where)))
            keep("LD1000 new", 1e3 * fastest(1, lambda: run([simdriver], d), fresh_copy(template, d)))
            keep("LD1000 again", 1e3 * fastest(1, lambda: run([simdriver], d)))
            if tmpfs:
                with tempfile.TemporaryDirectory(prefix="simdriver-process-", dir=tmpfs) as t:
                    keep("LD1000 tmpfs", 1e3 * fastest(1, lambda: run([simdriver], t), fresh_copy(template, t)))
            keep("per process disk", per_process_ms(simdriver, base, where))
            if tmpfs:
                keep("per process tmpfs", per_process_ms(simdriver, base, tmpfs))
        floor, floor_steps = integration_bench(bench, ["BM_Floor/LD1000"])["BM_Floor/LD1000"]

    integration = best["BM_Integration"]
    print(f"\nWhole simdriver processes (wall clock, fastest of {args.repeat} rounds, each round also "
          "timing the integration alone)")
    print(f"  {'start and exit (simdriver --version)':46s} {best['start']:9.2f} ms")
    print("\n1000 days of 12:12 light/dark, reference parameters")
    rows = [("floor (integration_bench)", floor, floor_steps)]
    rows += [(label, best[fn], steps) for fn, label in IN_PROCESS]
    rows += [("whole process: a new directory", best["LD1000 new"], steps),
             ("whole process: over its earlier results", best["LD1000 again"], steps)]
    if tmpfs:
        rows.append(("whole process: on tmpfs, without the flush", best["LD1000 tmpfs"], steps))
    for label, t, n in rows:
        print(f"  {label:46s} {t:9.1f} ms  {1e3 * t / n:6.2f} us/step  {t / floor:6.3f} of the floor  "
              f"{t / integration:5.2f}x the integration")
    entrained = best["integration entrained"]
    print(f"\n{PER_PROCESS_RUNS} processes, one per 15-day run (the entrained example, trPo varied within 0.5 %), "
          f"against its integration alone ({entrained:.2f} ms)")
    rows = [("on disk, flushed", "per process disk")]
    if tmpfs:
        rows.append(("on tmpfs (/dev/shm): without the flush", "per process tmpfs"))
    for label, key in rows:
        print(f"  {label:46s} {best[key]:9.2f} ms per run  {best[key] / entrained:5.2f}x its integration")

    checks = [("whole process / floor, 1000-day run, new directory", best["LD1000 new"] / floor, 0.075),
              ("integration alone / floor, 1000-day run", integration / floor, 0.065)]
    if tmpfs:
        checks.append(("process per 15-day run / its integration, no flush",
                       best["per process tmpfs"] / entrained, 3.0))
    print("\nWhole-process targets")
    for label, value, target in checks:
        print(f"  {label:54s} {value:7.3f}  (target <= {target})  {'met' if value <= target else 'NOT MET'}")


if __name__ == "__main__":
    main()
