#!/usr/bin/python3
"""The Python module against the C++: simdriver.run on the entrained example (with its DataFrame)
against the same run in a C++ process, and simdriver.batch's runs per second against
simdriver-batch's on the same sweep and threads.

Example: bench/python_module.py --build build-bench --examples examples
Each figure is the fastest of --repeat wall-clock timings (least disturbed by other load), taken
on this process's cores (taskset) in turn with the figure it is set against.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from timings import fastest, integration_bench

RUNS = 200


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="example: bench/python_module.py --build build-bench --examples examples")
    parser.add_argument("--build", required=True, help="the build tree (bin/, bench/, python/)")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--runs", type=int, default=RUNS, help=f"runs in the batch (default {RUNS})")
    a = parser.parse_args()
    sys.path.insert(0, os.path.join(a.build, "python"))
    import simdriver

    cores = len(os.sched_getaffinity(0))
    checks = []
    inputs = simdriver.Inputs.example("entrained")

    def one_run():
        simdriver.run(inputs).to_pandas()

    one_run()
    python_ms = fastest(a.repeat * 4, one_run) * 1e3
    cxx_ms = integration_bench(os.path.join(a.build, "bench", "integration_bench"),
                               ["BM_RunInProcess/entrained"])["BM_RunInProcess/entrained"][0]
    print("\nThe Python module (the entrained example)")
    print(f"  simdriver.run + to_pandas()                            {python_ms:9.2f} ms")
    print(f"  the same run in C++ (prepare, integrate, record)       {cxx_ms:9.2f} ms")
    print(f"  Python / C++                                           {python_ms / cxx_ms:9.2f}x")
    checks.append(("simdriver.run / the C++ run", python_ms / cxx_ms, "<=", 1.1))

    with tempfile.TemporaryDirectory() as where:
        base = os.path.join(where, "base")
        shutil.copytree(os.path.join(a.examples, "entrained"), base)
        values = [31.8 * (1 + 0.01 * (i / max(1, a.runs - 1) - 0.5)) for i in range(a.runs)]
        sweep = os.path.join(where, "sweep.csv")
        with open(sweep, "w", encoding="utf-8") as f:
            f.write("run,trPo\n" + "".join(f"{i + 1},{v!r}\n" for i, v in enumerate(values)))
        batch = os.path.join(a.build, "bin", "simdriver-batch")
        out = os.path.join(where, "summary.csv")

        def cli():
            subprocess.run([batch, "--quiet", "--jobs", str(cores), "--out", out, base, sweep], check=True,
                           stdin=subprocess.DEVNULL, timeout=3600)

        base_inputs = simdriver.Inputs.from_dir(base)

        def module():
            simdriver.batch(base_inputs, {"trPo": values}, jobs=cores, progress=False)

        repeat = max(2, a.repeat // 2)
        cli_rate = a.runs / fastest(repeat, cli)
        module_rate = a.runs / fastest(repeat, module)
    print(f"\nA batch of {a.runs} runs on {cores} threads")
    print(f"  simdriver-batch                                        {cli_rate:9.1f} runs/s")
    print(f"  simdriver.batch                                        {module_rate:9.1f} runs/s")
    print(f"  module / program                                       {module_rate / cli_rate:9.2f}x")
    checks.append(("simdriver.batch / simdriver-batch, runs per second", module_rate / cli_rate, ">=", 0.95))

    print("\nTargets")
    for label, value, op, target in checks:
        ok = value >= target if op == ">=" else value <= target
        print(f"  {label:54s} {value:7.2f}  (target {op} {target})  {'met' if ok else 'NOT MET'}")


if __name__ == "__main__":
    main()
