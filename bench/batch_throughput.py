#!/usr/bin/python3
"""Runs per second of simdriver-batch at 1, 2, 4, 8 and every core, against one simdriver process
per run, and simdriver-sweep on a two-worker Dask cluster against simdriver-batch --jobs 2.

Example: bench/batch_throughput.py --bin build-bench/bin --examples examples
Each figure is the fastest of --repeat wall-clock timings (least disturbed by other load); --jobs 1
is timed in turn with integration_bench's integration alone of the entrained run.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from timings import fastest, integration_bench

MODEL = "tamzel03_b"
RUNS = 1000
BASELINE_RUNS = 200



# simdriver's own tolerances and step limit: the batch makes the same runs as one simdriver
# process per run and as the integration alone it is set against (its defaults are tighter).
OWN = ["--reltol", "0.01", "--abstol", "0.001", "--max-step", "1"]

def make_base(examples, where):
    """The entrained example (15 days) with one of its 13 outputs dropped: 12 outputs."""
    base = os.path.join(where, "base")
    os.makedirs(base)
    for ext in ("vals", "int"):
        shutil.copy(os.path.join(examples, "entrained", f"{MODEL}.{ext}"), base)
    with open(os.path.join(examples, "entrained", f"{MODEL}.ops"), encoding="utf-8") as f:
        ops = f.read().split()
    with open(os.path.join(base, f"{MODEL}.ops"), "w", encoding="utf-8") as f:
        f.write("\n".join(ops[:-1]) + "\n")
    return base, len(ops) - 1


def make_sweep(where, runs):
    """trPo within 0.5 % of its reference value, one value per run."""
    path = os.path.join(where, f"sweep{runs}.csv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("run,trPo\n")
        for i in range(runs):
            f.write(f"r{i:04d},{31.8 * (1 + 0.01 * (i / max(1, runs - 1) - 0.5))!r}\n")
    return path


def quiet_run(cmd, **kw):
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=3600, **kw)


def per_process(simdriver, base, sweep, root):
    """One simdriver process per run, one after the other: its directory made, the program run there."""
    with open(os.path.join(base, f"{MODEL}.vals"), encoding="utf-8") as f:
        vals = f.read()
    with open(sweep, encoding="utf-8") as f:
        rows = [line.strip().split(",") for line in f.read().splitlines()[1:]]
    for run_id, value in rows:
        d = os.path.join(root, run_id)
        os.makedirs(d)
        with open(os.path.join(d, f"{MODEL}.vals"), "w", encoding="utf-8") as f:
            f.write(vals + f"trPo={value}\n")
        for ext in ("int", "ops"):
            shutil.copy(os.path.join(base, f"{MODEL}.{ext}"), d)
        quiet_run([simdriver], cwd=d)


class DaskCluster:
    """A scheduler and two one-thread workers on 127.0.0.1, ended by their process ids."""

    def __init__(self, where, bin_dir):
        self.processes = []
        self.where = where
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

    def start(self, cmd):
        log = open(os.path.join(self.where, f"dask{len(self.processes)}.log"), "wb")
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=self.env,
                             cwd=self.where, start_new_session=True)
        log.close()
        self.processes.append(p)
        return p

    def __enter__(self):
        # A cluster that fails to come up is ended here: __exit__ is not called then.
        try:
            return self.bring_up()
        except BaseException:
            self.__exit__()
            raise

    def bring_up(self):
        info = os.path.join(self.where, "scheduler.json")
        self.start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                    "--scheduler-file", info])
        deadline = time.monotonic() + 120
        while not os.path.exists(info):
            if time.monotonic() > deadline:
                raise RuntimeError("dask-scheduler did not start")
            time.sleep(0.1)
        time.sleep(0.2)
        with open(info, encoding="utf-8") as f:
            self.address = json.load(f)["address"]
        for k in (1, 2):
            self.start(["dask-worker", self.address, "--nthreads", "1", "--nworkers", "1", "--no-nanny",
                        "--no-dashboard", "--host", "127.0.0.1", "--local-directory",
                        os.path.join(self.where, f"worker{k}")])
        import distributed
        with distributed.Client(self.address, timeout=120) as client:
            client.wait_for_workers(2, timeout=120)
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait(timeout=60)
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="example: bench/batch_throughput.py --bin build-bench/bin --examples examples")
    parser.add_argument("--bin", required=True, help="the build's bin/ (simdriver, simdriver-batch, simdriver-sweep)")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--integration-bench", help="integration_bench, whose integration alone of the entrained "
                                                    "run the batch at --jobs 1 is set against (default: ../bench/ "
                                                    "beside --bin)")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    batch = os.path.join(bin_dir, "simdriver-batch")
    cores = len(os.sched_getaffinity(0))
    checks = []

    with tempfile.TemporaryDirectory(prefix="simdriver-throughput-") as where:
        base, outputs = make_base(os.path.abspath(args.examples), where)
        sweep = make_sweep(where, RUNS)
        small = make_sweep(where, BASELINE_RUNS)
        print(f"\nBatch throughput: {RUNS} runs of 15 days, {outputs} outputs, trPo varied within 0.5 %; "
              f"{cores} cores; fastest of {args.repeat}")

        # --jobs 1 in turn with the integration alone, so that both see the same load.
        bench = args.integration_bench or os.path.join(os.path.dirname(bin_dir), "bench", "integration_bench")
        alone_ms = t_one = float("inf")
        for _ in range(args.repeat):
            alone_ms = min(alone_ms, integration_bench(bench, ["BM_Integration/entrained"])["BM_Integration/entrained"][0])
            t_one = min(t_one, fastest(1, lambda: quiet_run([batch, *OWN, "--quiet", "--jobs", "1", base, sweep])))
        rate = {1: RUNS / t_one}
        for jobs in sorted({2, 4, 8, cores}):
            if jobs > cores:
                continue
            t = fastest(args.repeat, lambda: quiet_run([batch, *OWN, "--quiet", "--jobs", str(jobs), base, sweep]))
            rate[jobs] = RUNS / t
        # The same work as separate one-thread processes at once: what the machine gives to
        # independent runs at that moment (other load, shared caches), whatever the engine does.
        share = RUNS // cores
        share_sweep = make_sweep(where, share)

        def separate_batches():
            ps = [subprocess.Popen([batch, *OWN, "--quiet", "--jobs", "1", base, share_sweep],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL) for _ in range(cores)]
            for p in ps:
                if p.wait(timeout=3600) != 0:
                    raise RuntimeError("simdriver-batch failed")
        ceiling = share * cores / fastest(args.repeat, separate_batches)
        print(f"  {'jobs':>5s}  {'runs/s':>9s}  {'efficiency':>10s}")
        for jobs, r in rate.items():
            print(f"  {jobs:5d}  {r:9.1f}  {r / (jobs * rate[1]):10.2f}")
        print(f"  {cores} separate simdriver-batch --jobs 1 at once: {ceiling:.1f} runs/s, "
              f"efficiency {ceiling / (cores * rate[1]):.2f} (independent processes, for comparison)")
        checks.append((f"scaling efficiency at {cores} jobs", rate[cores] / (cores * rate[1]), 0.8))
        alone = 1e3 / alone_ms
        print(f"  the integration alone (integration_bench, entrained): {alone:.1f} runs/s; "
              f"--jobs 1 without files / it: {rate[1] / alone:.2f}")
        checks.append(("--jobs 1 without files / the integration alone", rate[1] / alone, 0.85))

        kept = os.path.join(where, "kept")
        separate = os.path.join(where, "separate")
        clean = lambda d: (lambda: shutil.rmtree(d, ignore_errors=True))  # noqa: E731
        t_batch = fastest(args.repeat, lambda: quiet_run([batch, *OWN, "--quiet", "--jobs", "1", "--keep", kept, base, small]),
                          clean(kept))
        t_proc = fastest(args.repeat, lambda: per_process(os.path.join(bin_dir, "simdriver"), base, small, separate),
                         clean(separate))
        print(f"\n{BASELINE_RUNS} runs on one core, every run's result files written")
        print(f"  simdriver-batch --jobs 1 --keep            {BASELINE_RUNS / t_batch:9.1f} runs/s")
        print(f"  one simdriver process per run              {BASELINE_RUNS / t_proc:9.1f} runs/s")
        print(f"  in-process / process per run               {t_proc / t_batch:9.2f}x")
        checks.append(("in-process / process per run, files written", t_proc / t_batch, 5.0))

        sweep_tool = [sys.executable, os.path.join(bin_dir, "simdriver-sweep"), *OWN, "--quiet"]
        with DaskCluster(where, bin_dir) as cluster:
            t_dask = fastest(args.repeat, lambda: quiet_run([*sweep_tool, "--scheduler", cluster.address, base, sweep]))
        t_local = fastest(1, lambda: quiet_run([*sweep_tool, "--local", "2", base, sweep]))
        t_two = RUNS / rate[2] if 2 in rate else float("nan")
        print(f"\n{RUNS} runs on two workers of one thread each (simdriver-sweep's wall time, client start-up included)")
        print(f"  simdriver-batch --jobs 2                   {RUNS / t_two:9.1f} runs/s")
        print(f"  simdriver-sweep, a running 2-worker cluster {RUNS / t_dask:8.1f} runs/s")
        print(f"  simdriver-sweep --local 2 (cluster start-up included, one timing) {RUNS / t_local:6.1f} runs/s")
        print(f"  running cluster / batch --jobs 2           {t_two / t_dask:9.2f}")
        checks.append(("Dask, 2 workers / simdriver-batch --jobs 2", t_two / t_dask, 0.8))

    print("\nBatch targets")
    for label, value, target in checks:
        print(f"  {label:54s} {value:7.2f}  (target >= {target})  {'met' if value >= target else 'NOT MET'}")


if __name__ == "__main__":
    main()
