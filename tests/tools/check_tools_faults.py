#!/usr/bin/python3
"""The many-run tools as a hostile user meets them, through the real programs: one option
syntax across all five, where simdriver-sweep's, simdriver-prc's and simdriver-report's files go,
interrupts, a scheduler without workers or that dies, the local cluster's listening sockets,
leftover chunk directories, and the sweep's answers against the batch's.

Example: check_tools_faults.py --bin build/bin --examples examples --scratch /tmp/tool-faults
Exits 77 (skipped) without Debian's python3-distributed, numpy and matplotlib.
"""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_args  # noqa: E402
import processes  # noqa: E402

ARGS = None
MODEL = "tamzel03_b"
WAIT = 120
PY = "/usr/bin/python3"
REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "report.py")


def tool(name, *args, env=None, cwd=None, timeout=WAIT):
    if name == "simdriver-report":
        cmd = [PY, REPORT]
    elif name in ("simdriver-sweep", "simdriver-prc"):
        cmd = [PY, os.path.join(ARGS.bin, name)]
    else:
        cmd = [os.path.join(ARGS.bin, name)]
    return subprocess.run(cmd + list(args), capture_output=True, text=True, env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=timeout)


def ran(name):
    """A run directory of the entrained example after simdriver."""
    path = check_args.base_dir(ARGS, name)
    subprocess.run([os.path.join(ARGS.bin, "simdriver")], cwd=path, check=True, capture_output=True)
    return path


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def one_line(test, p, status, start):
    test.assertEqual(p.returncode, status, p.stderr)
    test.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
    test.assertTrue(p.stderr.startswith(start), p.stderr)


def start(cmd, log, env=None):
    return processes.start(cmd, log, ARGS.scratch, env)


stop = processes.stop


def scheduler(name):
    """A dask-scheduler on 127.0.0.1 with no worker: (process, address)."""
    d = check_args.fresh(ARGS, name)
    file = os.path.join(d, "scheduler.json")
    p = start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--dashboard-address", "127.0.0.1:0",
               "--scheduler-file", file], os.path.join(d, "scheduler.log"))
    deadline = time.monotonic() + WAIT
    while not os.path.exists(file):
        if time.monotonic() > deadline or p.poll() is not None:
            stop(p)
            raise AssertionError("dask-scheduler did not start")
        time.sleep(0.1)
    time.sleep(0.2)
    with open(file, encoding="utf-8") as f:
        return p, json.load(f)["address"]


def worker(address, name, env=None):
    d = check_args.fresh(ARGS, name)
    env = dict(env or os.environ, PATH=ARGS.bin + os.pathsep + os.environ.get("PATH", ""))
    return start(["dask-worker", address, "--nthreads", "1", "--no-nanny", "--dashboard-address", "127.0.0.1:0",
                  "--host", "127.0.0.1", "--local-directory", d], os.path.join(d, "worker.log"), env)


def wait_for_workers(address, n):
    import distributed
    with distributed.Client(address, timeout=WAIT) as client:
        client.wait_for_workers(n, timeout=WAIT)


def wait_for_line(p, prefix, timeout=WAIT, containing=""):
    """The first stderr line of `p` that starts with prefix (stderr read line by line)."""
    deadline = time.monotonic() + timeout
    for line in p.stderr:
        if line.startswith(prefix) and containing in line:
            return line
        if time.monotonic() > deadline:
            break
    raise AssertionError(f"no line {prefix!r}")


class OptionSyntax(unittest.TestCase):
    """-h, --version, --name=value, an unknown or shortened option: alike in every tool."""

    def test_every_tool_reads_its_command_line_alike(self):
        made = ran("syntax_run")
        afile = os.path.join(ARGS.scratch, "afile")
        open(afile, "w").close()
        missing = os.path.join(ARGS.scratch, "no", "such", "out")
        # (tool, operands that make a valid call, the option with =, the message it then gives)
        tools = [
            ("simdriver-batch", ["--grid", "trPo=1:2:2", made], f"--out={missing}", "simdriver-batch: cannot write"),
            ("simdriver-summary", [made], f"--out={missing}", "simdriver-summary: cannot write"),
            ("simdriver-sweep", ["--grid", "trPo=1:2:2", made], f"--out={missing}", "simdriver-sweep: cannot write"),
            ("simdriver-prc", [made], f"--out={afile}", "simdriver-prc: --out"),
            ("simdriver-report", [made], f"--summary={afile}", "simdriver-report: --summary"),
        ]
        for name, operands, with_equals, message in tools:
            with self.subTest(name):
                for flag in ("-h", "--help"):
                    p = tool(name, flag)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertTrue(p.stdout.startswith("usage: "), p.stdout[:80])
                p = tool(name, "--version")
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertRegex(p.stdout, rf"^{name} \d+\.\d+")
                one_line(self, tool(name, "--nope", *operands), 2, f"{name}: ")
                one_line(self, tool(name, "--nope=1", *operands), 2, f"{name}: ")
                one_line(self, tool(name, "--ou", "x", *operands), 2, f"{name}: ")
                p = tool(name, with_equals, *operands)
                self.assertNotEqual(p.returncode, 0)
                self.assertTrue(p.stderr.strip().splitlines()[-1].startswith(message), p.stderr)


class PrcFiles(unittest.TestCase):
    def test_refusals_are_one_line_and_leave_no_output_directory(self):
        base = os.path.join(ARGS.examples, "entrained")
        afile = os.path.join(ARGS.scratch, "prc_file")
        with open(afile, "w") as f:
            f.write("precious\n")
        ro = check_args.fresh(ARGS, "prc_ro")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", ro],
                                 capture_output=True).returncode == 0
        try:
            cases = [
                ("--out onto a file", ["--out", afile, base], 2, "simdriver-prc: --out"),
                ("a missing --batch", ["--batch", "/no/such/batch", "--out", os.path.join(ARGS.scratch, "p1"), base],
                 2, "simdriver-prc: --batch /no/such/batch"),
                ("an output the base does not require", ["--quiet", "--output", "Nope", "--out",
                                                         os.path.join(ARGS.scratch, "p2"), base], 2,
                 "simdriver-prc: --output Nope"),
            ]
            if mounted:
                cases.append(("--out on a read-only file system", ["--out", os.path.join(ro, "prc"), base], 2,
                              "simdriver-prc: cannot write --out"))
            for label, args, status, message in cases:
                with self.subTest(label):
                    one_line(self, tool("simdriver-prc", *args), status, message)
            self.assertEqual(read(afile), "precious\n")
            for d in ("p1", "p2"):
                self.assertFalse(os.path.exists(os.path.join(ARGS.scratch, d)), d)
            self.assertEqual([f for f in os.listdir(ARGS.scratch) if f.startswith(".simdriver-staging-")], [])
        finally:
            if mounted:
                subprocess.run(["umount", ro])

    def test_planted_links_are_replaced_not_followed_and_an_interrupt_keeps_the_runs_done(self):
        out = check_args.fresh(ARGS, "prc_links")
        outside = os.path.join(ARGS.scratch, "prc_outside")
        with open(outside, "w") as f:
            f.write("precious\n")
        for name in ("prc.csv", "summary.csv"):
            os.symlink(outside, os.path.join(out, name))
        p = tool("simdriver-prc", "--quiet", "--pulses", "2", "--out", out, os.path.join(ARGS.examples, "entrained"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(outside), "precious\n")
        for name in ("prc.csv", "summary.csv"):
            self.assertFalse(os.path.islink(os.path.join(out, name)))
        # Interrupted while its pulsed runs go: the runs done are kept, and no curve is drawn.
        base = check_args.base_dir(ARGS, "prc_long_base")
        out = os.path.join(ARGS.scratch, "prc_interrupted")
        shutil.rmtree(out, ignore_errors=True)
        p = subprocess.Popen([PY, os.path.join(ARGS.bin, "simdriver-prc"), "--jobs", "1", "--pulses", "2000",
                              "--out", out, base], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        wait_for_line(p, "simdriver-batch: ", containing="of 2000 runs done")  # the pulsed runs' first tenth
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=WAIT)
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        self.assertFalse(os.path.exists(os.path.join(out, "prc.csv")))
        lines = read(os.path.join(out, "summary.csv")).splitlines()
        self.assertRegex(lines[-1], r"^# partial: \d+ of 2000 runs$", err[-1500:])


class ReportFiles(unittest.TestCase):
    def test_links_locks_and_a_directory_never_run(self):
        made = ran("report_run")
        outside = os.path.join(ARGS.scratch, "report_outside")
        with open(outside, "w") as f:
            f.write("precious\n")
        # The old fixed temporaries, and a file of the report, planted as links out of the run.
        for name in (".results.csv.tmp", ".report.png.tmp", "results.csv"):
            os.symlink(outside, os.path.join(made, name))
        p = tool("simdriver-report", made)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(outside), "precious\n")
        self.assertFalse(os.path.islink(os.path.join(made, "results.csv")))
        # Two reports into one directory at once: each ends whole or refused in one line.
        for attempt in range(1):
            ps = [subprocess.Popen([PY, REPORT, made], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                  for _ in range(2)]
            for q in ps:
                err = q.communicate(timeout=WAIT)[1]
                self.assertIn(q.returncode, (0, 1), err)
                if q.returncode:
                    self.assertEqual(err, f"simdriver-report: another simdriver run is using this directory: {made}\n")
        self.assertEqual([f for f in os.listdir(made) if ".partial-" in f or f.endswith(".tmp") and
                          not os.path.islink(os.path.join(made, f))], [])
        fd = os.open(made, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        try:
            one_line(self, tool("simdriver-report", made), 1, "simdriver-report: another simdriver run is using")
        finally:
            os.close(fd)
        never = check_args.base_dir(ARGS, "report_never")
        one_line(self, tool("simdriver-report", never), 1,
                 f"simdriver-report: simdriver-summary: no results in {never} (no Time file): run simdriver there first")


class SweepWithoutCluster(unittest.TestCase):
    def test_refusals_before_any_cluster(self):
        base = check_args.base_dir(ARGS, "sweep_refusals")
        sweep = os.path.join(base, "s.csv")
        with open(sweep, "w") as f:
            f.write("run,trPo\na,31\n")
        os.symlink(os.path.join(base, f"{MODEL}.vals"), os.path.join(base, "link"))
        cases = [
            ("a scheduler without a port", ["--scheduler", "tcp://127.0.0.1", base, sweep], 2,
             "simdriver-sweep: --scheduler tcp://127.0.0.1: expected tcp://HOST:PORT"),
            ("--out onto the sweep file", ["--out", sweep, base, sweep], 1,
             f"simdriver-sweep: cannot write {sweep}: it is the input file {sweep}"),
            ("--out through a link", ["--out", os.path.join(base, "link"), base, sweep], 1,
             f"simdriver-sweep: cannot write {base}/link: it is a symbolic link"),
            ("a file as BASE", [sweep, sweep], 2, "simdriver-sweep: simdriver-batch: BASE must be a directory"),
            ("a column it cannot set", [base, os.path.join(base, "typo.csv")], 2,
             "simdriver-sweep: simdriver-batch: "),
        ]
        with open(os.path.join(base, "typo.csv"), "w") as f:
            f.write("run,trPO\na,1\n")
        for label, args, status, message in cases:
            with self.subTest(label):
                local = [] if "--scheduler" in args else ["--local", "1"]
                one_line(self, tool("simdriver-sweep", *local, *args), status, message)
        self.assertIn('(did you mean "trPo"?)', tool("simdriver-sweep", base, os.path.join(base, "typo.csv")).stderr)
        self.assertEqual(read(sweep), "run,trPo\na,31\n")


class SweepOnClusters(unittest.TestCase):
    def test_a_scheduler_without_workers_and_one_whose_last_worker_dies(self):
        sched, address = scheduler("lonely")
        try:
            base = check_args.base_dir(ARGS, "lonely_base", "extra_dark_time=2000\n")
            t = time.monotonic()
            p = tool("simdriver-sweep", "--quiet", "--worker-timeout", "1", "--scheduler", address,
                     "--grid", "trPo=30:32:4", base)
            self.assertLess(time.monotonic() - t, 60)
            self.assertEqual(p.returncode, 1, p.stderr)
            lines = p.stderr.strip().splitlines()
            self.assertEqual(lines[0], f"simdriver-sweep: waiting up to 1 s for a worker of the scheduler {address}")
            self.assertEqual(lines[-1], f"simdriver-sweep: no worker joined the scheduler {address} within 1 s "
                                        "(--worker-timeout); 4 runs not run")
            w = worker(address, "lonely_worker")
            wait_for_workers(address, 1)
            q = subprocess.Popen([PY, os.path.join(ARGS.bin, "simdriver-sweep"), "--worker-timeout", "1",
                                  "--chunk", "1", "--scheduler", address, "--grid", "trPo=30:32:40", base],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                wait_for_line(q, "simdriver-sweep: ", containing="chunks done")  # a tenth done
                stop(w)
                err = q.communicate(timeout=WAIT)[1]
            finally:
                stop(q)
            self.assertEqual(q.returncode, 1, err)
            self.assertRegex(err.strip().splitlines()[-1],
                             r"^simdriver-sweep: no worker for 1 s \(--worker-timeout\); \d+ of 40 chunks not run$")
            self.assertIn("simdriver-sweep: no worker left; waiting up to 1 s for one", err)
            # The scheduler killed mid-sweep: one line.
            w = worker(address, "lonely_worker2")
            wait_for_workers(address, 1)
            q = subprocess.Popen([PY, os.path.join(ARGS.bin, "simdriver-sweep"), "--chunk", "1", "--scheduler",
                                  address, "--grid", "trPo=30:32:40", base],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                wait_for_line(q, "simdriver-sweep: ", containing="chunks done")
                stop(sched)
                err = q.communicate(timeout=WAIT)[1]
            finally:
                stop(q)
                stop(w)
            self.assertEqual(q.returncode, 1, err)
            last = [l for l in err.strip().splitlines() if not l.startswith("simdriver-sweep: ") or "chunk" in l
                    or "scheduler" in l][-1]
            self.assertRegex(last, r"^simdriver-sweep: (lost the Dask scheduler|chunk \d+ of 40 could not be run)")
            self.assertNotIn("Traceback", err)
        finally:
            stop(sched)

    def test_local_cluster_listens_on_loopback_only_and_an_interrupt_keeps_its_chunks(self):
        base = check_args.base_dir(ARGS, "local_base", "extra_dark_time=3000\n")
        tmp = check_args.fresh(ARGS, "local_tmp")
        env = dict(os.environ, TMPDIR=tmp)
        grid = ["--grid", "trPo=30:32:60", base]
        whole = subprocess.run([os.path.join(ARGS.bin, "simdriver-batch"), "--quiet", *grid],
                               capture_output=True, text=True, timeout=WAIT)
        p = subprocess.Popen([PY, os.path.join(ARGS.bin, "simdriver-sweep"), "--local", "2", "--chunk", "1", *grid],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=env, start_new_session=True)
        try:
            wait_for_line(p, "simdriver-sweep: ")
            listening = listeners_of_group(p.pid)
            p.send_signal(signal.SIGTERM)
            out, err = p.communicate(timeout=WAIT)
        finally:
            stop(p)
        self.assertTrue(listening, "no listening socket found: the case shows nothing")
        self.assertEqual([a for a in listening if a not in ("127.0.0.1", "::1")], [], listening)
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        rows = out.splitlines()
        self.assertRegex(rows[-1], r"^# partial: \d+ of 60 runs$")
        all_rows = whole.stdout.splitlines()
        at = 0
        for row in rows[:-1]:
            while at < len(all_rows) and all_rows[at] != row:
                at += 1
            self.assertLess(at, len(all_rows), f"not a row of the batch's: {row}")
        # The batch completes the partial summary to the whole.
        partial = os.path.join(tmp, "..", "partial.csv")
        with open(partial, "w") as f:
            f.write(out)
        done = subprocess.run([os.path.join(ARGS.bin, "simdriver-batch"), "--quiet", "--resume", partial, *grid],
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.stdout, whole.stdout, done.stderr)
        # Chunk directories left by the killed workers go at the next sweep's first chunk.
        deadline = time.monotonic() + WAIT
        while any(held(os.path.join(tmp, d)) for d in os.listdir(tmp)) and time.monotonic() < deadline:
            time.sleep(0.2)
        again = subprocess.run([PY, os.path.join(ARGS.bin, "simdriver-sweep"), "--quiet", "--local", "1",
                                "--grid", "trPo=30:32:2", base], capture_output=True, text=True, env=env, timeout=WAIT)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual([d for d in os.listdir(tmp) if d.startswith("simdriver-chunk-")], [])

    def test_warnings_odd_names_and_huge_ends_answer_as_the_batch_does(self):
        base = check_args.base_dir(ARGS, "same_base", "trP0=3\n")
        # A state renamed to hold a lone CR, which a name file allows.
        names = read(os.path.join(ARGS.bin, "..", "share", "simdriver", "models", f"{MODEL}.sts"), "rb")
        with open(os.path.join(base, f"{MODEL}.sts"), "wb") as f:
            f.write(names.replace(b"1,G,", b"1,G\rx,", 1))
        sweep = os.path.join(base, "s.csv")
        with open(sweep, "w") as f:
            f.write("run,pulse_level,trPo\na,0,31\nb,2,32\nc,0,33\n")
        cases = [
            ("warnings once per sweep, with their counts", [base, sweep]),
            ("a name holding a lone CR", ["--grid", "G\rx=0.1:0.2:2", base]),
            ("grid ends at the largest doubles", ["--grid", "trPo=-1e308:1e308:3", base]),
        ]
        for label, args in cases:
            with self.subTest(label):
                want = subprocess.run([os.path.join(ARGS.bin, "simdriver-batch"), "--quiet", "--jobs", "2", *args],
                                      capture_output=True, timeout=WAIT)
                got = subprocess.run([PY, os.path.join(ARGS.bin, "simdriver-sweep"), "--quiet", "--local", "1",
                                      "--chunk", "1", *args], capture_output=True, timeout=WAIT)
                self.assertEqual(got.returncode, want.returncode, got.stderr)
                self.assertEqual(got.stdout, want.stdout)
                self.assertEqual(got.stderr, want.stderr)
                self.assertGreater(len(want.stdout.splitlines()), 1)


def held(path):
    """Whether a chunk directory's lock is held by a live process."""
    try:
        fd = os.open(os.path.join(path, ".lock"), os.O_RDONLY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def listeners_of_group(pgid):
    """The addresses that the processes of group `pgid` listen on, from /proc/net/tcp{,6}."""
    inodes = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getpgid(int(pid)) != pgid:
                continue
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
        except OSError:
            continue
    found = []
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        with open(table) as f:
            for line in f.read().splitlines()[1:]:
                cells = line.split()
                if cells[3] != "0A" or cells[9] not in inodes:
                    continue
                raw = bytes.fromhex(cells[1].split(":")[0])
                if width == 8:
                    found.append(".".join(str(b) for b in raw[::-1]))
                else:
                    words = [raw[i:i + 4][::-1] for i in range(0, 16, 4)]
                    import ipaddress
                    found.append(str(ipaddress.IPv6Address(b"".join(words))))
    return found


def main():
    global ARGS
    ARGS, rest = check_args.parse(__doc__)
    try:
        import distributed  # noqa: F401
        import numpy  # noqa: F401
        import matplotlib  # noqa: F401
    except ImportError:
        print("skipped: needs python3-distributed, python3-numpy and python3-matplotlib")
        return 77
    if not shutil.which("dask-scheduler") or not shutil.which("dask-worker"):
        print("skipped: no dask-scheduler or dask-worker")
        return 77
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
