#!/usr/bin/python3
"""simdriver-sweep on a real Dask cluster on 127.0.0.1 against simdriver-batch, a worker lost mid-sweep included.

Example: check_sweep.py --bin build/bin --examples examples --scratch /tmp/sweep-checks
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_args  # noqa: E402
import processes  # noqa: E402

ARGS = None
MODEL = "tamzel03_b"
WAIT = 120  # seconds for any one thing to happen before the test gives up

# Twenty runs, one of which blows up.
SWEEP = "run,light_level,trPo\n" + "".join(f"r{i:02d},{0.02 * (i + 1):.2f},{28 + 0.4 * i:.1f}\n" for i in range(20))
BLOW_UP = "run,tmc_MnPo,light_level\na,0.5705,0.1\nboom,-100,0.1\nc,0.6,0.05\nd,0.58,0.2\n"


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def start(cmd, log, env=None):
    return processes.start(cmd, log, ARGS.scratch, env)


stop = processes.stop


def batch(*args):
    p = subprocess.run([os.path.join(ARGS.bin, "simdriver-batch"), "--quiet", "--jobs", "2", *args],
                       capture_output=True, timeout=WAIT)
    return p.returncode, p.stdout, p.stderr


def sweep_cmd(scheduler, *args):
    return [sys.executable, os.path.join(ARGS.bin, "simdriver-sweep"), "--scheduler", scheduler, *args]


class RealCluster(unittest.TestCase):
    """One scheduler and two one-thread workers for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.processes = []
        cls.scratch = check_args.fresh(ARGS, "cluster")
        scheduler_file = os.path.join(cls.scratch, "scheduler.json")
        try:
            cls.processes.append(start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                        "--scheduler-file", scheduler_file], os.path.join(cls.scratch, "scheduler.log")))
            deadline = time.monotonic() + WAIT
            while not os.path.exists(scheduler_file):
                if time.monotonic() > deadline or cls.processes[0].poll() is not None:
                    raise AssertionError("dask-scheduler did not start; see scheduler.log")
                time.sleep(0.1)
            time.sleep(0.2)  # the file is written in one go, but let its writer finish
            with open(scheduler_file, encoding="utf-8") as f:
                cls.address = json.load(f)["address"]
            # Workers find simdriver-batch on their PATH, as on a cluster node.
            env = dict(os.environ, PATH=ARGS.bin + os.pathsep + os.environ.get("PATH", ""))
            cls.workers = []
            for k in (1, 2):
                w = start(["dask-worker", cls.address, "--nthreads", "1", "--nworkers", "1", "--no-nanny",
                           "--no-dashboard", "--host", "127.0.0.1", "--death-timeout", str(WAIT),
                           "--local-directory", os.path.join(cls.scratch, f"worker{k}")],
                          os.path.join(cls.scratch, f"worker{k}.log"), env)
                cls.processes.append(w)
                cls.workers.append(w)
            import distributed
            with distributed.Client(cls.address, timeout=WAIT) as client:
                client.wait_for_workers(2, timeout=WAIT)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for p in cls.processes:
            stop(p)

    def sweep(self, *args):
        p = subprocess.run(sweep_cmd(self.address, "--quiet", *args), capture_output=True, timeout=WAIT)
        return p.returncode, p.stdout, p.stderr

    def test_sweeps_equal_the_batch(self):
        # Four days a run: what is compared is the summary's making, not the runs' length.
        base = check_args.base_dir(ARGS, "sweeps", "switch_time=72\nextra_dark_time=24\n")
        good, bad = os.path.join(base, "sweep.csv"), os.path.join(base, "blow_up.csv")
        write(good, SWEEP)
        write(bad, BLOW_UP)
        grid = ["--grid", "trPo=30:33:5", "--grid", "light_level=0.05:0.2:3:log"]
        # (label, runs per chunk, the options and operands both take, the batch's exit status)
        cases = [
            ("a sweep file in chunks of 3", 3, [base, good], 0),
            ("a sweep file in the default chunks", None, [base, good], 0),
            ("a grid, tolerances and cycles passed on", 4,
             ["--reltol", "1e-4", "--abstol", "1e-6", "--max-step", "0.5", "--cycles", "3", *grid, base], 0),
            ("a shard of a grid", 2, ["--shard", "2/3", *grid, base], 0),
            ("a run that fails", 1, [base, bad], 1),
        ]
        if not os.environ.get("SIMDRIVER_SANITIZED"):
            # The clock engine takes seconds a run under the sanitizers.
            cases.append(("the clock engine's columns passed on", 2, ["--cycle", "--grid", "trPo=30:33:3", base], 0))
        for label, chunk, shared, status in cases:
            with self.subTest(label):
                want = batch(*shared)
                got = self.sweep(*(["--chunk", str(chunk)] if chunk else []), *shared)
                self.assertEqual(want[0], status, want[2])
                self.assertEqual(got[0], status, got[2])
                self.assertEqual(got[1], want[1])
                self.assertGreater(len(got[1].splitlines()), 1)
                self.assertEqual(got[2].decode().strip().splitlines()[-1:], want[2].decode().strip().splitlines()[-1:])

    def test_with_a_worker_lost_mid_sweep_the_summary_is_whole(self):
        # Sorted after the test above, since it leaves the class one worker.
        base = check_args.base_dir(ARGS, "lost_worker", "extra_dark_time=240\n")
        grid = ["--grid", "trPo=30:33:30"]
        want = batch(*grid, base)
        self.assertEqual(want[0], 0, want[2])
        with subprocess.Popen(sweep_cmd(self.address, "--chunk", "2", *grid, base), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True) as p:
            lines = queue.Queue()
            reader = threading.Thread(target=lambda: [lines.put(line.decode()) for line in p.stderr], daemon=True)
            reader.start()
            try:
                # A tenth done: each worker holds a chunk, and most are still to come.
                while not lines.get(timeout=WAIT).startswith("simdriver-sweep: "):
                    pass
                victim = self.workers[0]
                self.assertIsNone(p.poll(), "the sweep ended before a worker could be lost")
                os.kill(victim.pid, signal.SIGKILL)
                victim.wait(timeout=WAIT)
                out = p.stdout.read()
                self.assertEqual(p.wait(timeout=WAIT), 0)
                reader.join(timeout=WAIT)
            finally:
                stop(p)
        later = []
        while not lines.empty():
            later.append(lines.get())
        self.assertEqual(victim.returncode, -signal.SIGKILL)
        self.assertTrue(any("(100%)" in line for line in later), "no progress after the loss: " + "".join(later))
        self.assertEqual(out, want[1])


def main():
    global ARGS
    ARGS, rest = check_args.parse(__doc__)
    try:
        import distributed  # noqa: F401
    except ImportError:
        distributed = None
    if distributed is None or not shutil.which("dask-scheduler") or not shutil.which("dask-worker"):
        print("skipped: no Dask (the Debian package python3-distributed)")
        return 77
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
