"""Many runs of simdriver-batch on a Dask cluster: the runs expanded by the batch itself, cut
into chunks, each chunk one pure task that carries the base's input files (and a control run's)
and runs the batch on a worker; the chunks' summaries joined in row order, their counts and
warnings added up from the batch's stated lines ("run-count M F", "warning-count K B LINE")."""

import math
import os
import re
import subprocess
import sys
import tempfile
import time

from .cli import Interrupted, ToolError, positive
from .progress import Progress

MODEL = "tamzel03_b"
INPUT_EXTENSIONS = ("sts", "prm", "ldt", "out", "vals", "int", "ops")
# Chunks per worker thread when --chunk is not given: enough to even out uneven runs and
# to lose little when a worker goes, few enough that a task's start-up stays small.
CHUNKS_PER_THREAD = 4
DEBIAN_PACKAGE = "python3-distributed"
# How long a sweep waits for a first worker, or for one after the last is lost, by default.
WORKER_TIMEOUT = 300
# The most runs one sweep sends: each travels as a line of text held by the client.
MAX_RUNS = 10_000_000


def run_chunk(files, sweep_text, batch, options, control=None):
    """One chunk on a worker: returns (exit status, summary CSV bytes, stderr bytes). `control`,
    when given, is a control run's files ({name: bytes}), written beside the base and named to
    the batch by --control.

    Nothing outlives the call, so Dask may run it again on another worker after a loss.
    Dask gives a task one thread, so the batch runs on one: a worker with T threads runs
    T chunks at once. Its directory is locked while in use (the batch holds the lock too);
    one whose lock is free was left by a killed worker and is removed by the next chunk.
    """
    import fcntl
    import os
    import shutil
    import subprocess
    import tempfile

    root = tempfile.gettempdir()
    for name in os.listdir(root):
        path = os.path.join(root, name)
        if not name.startswith("simdriver-chunk-"):
            continue
        try:
            st = os.lstat(path)
            fd = os.open(os.path.join(path, ".lock"), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            if os.path.isdir(path) and not os.path.islink(path) and st.st_uid == os.getuid():
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                shutil.rmtree(path, ignore_errors=True)
        except OSError:
            pass
        finally:
            os.close(fd)
    tmp = tempfile.mkdtemp(prefix="simdriver-chunk-")
    # The lock is taken before it has its name: another process sweeping leftovers either finds
    # no .lock (and leaves the directory) or finds it held, never in the moment between.
    unnamed = os.path.join(tmp, ".lock-new")
    lock = os.open(unnamed, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        os.rename(unnamed, os.path.join(tmp, ".lock"))
        base = os.path.join(tmp, "base")
        os.mkdir(base)
        for name, data in files.items():
            with open(os.path.join(base, name), "xb") as f:
                f.write(data)
        options = list(options)
        if control is not None:
            there = os.path.join(tmp, "control")
            os.mkdir(there)
            for name, data in control.items():
                with open(os.path.join(there, name), "xb") as f:
                    f.write(data)
            options += ["--control", there]
        sweep = os.path.join(tmp, "chunk.csv")
        with open(sweep, "xb") as f:
            f.write(sweep_text)
        try:
            p = subprocess.run([batch, "--quiet", "--jobs", "1", "--warning-counts", *options, base, sweep],
                               stdin=subprocess.DEVNULL, capture_output=True, pass_fds=(lock,))
        except OSError as e:
            return 127, b"", f"cannot start {batch}: {e.strerror}\n".encode()
        # Messages name the base, and the summary the control, as the client does: it puts its
        # own paths back in.
        out = p.stdout if control is None else p.stdout.replace(there.encode(), b"\0CONTROL")
        return p.returncode, out, p.stderr.replace(base.encode() + b"/", b"\0BASE/")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        os.close(lock)


def list_runs(batch, base, sweep_file=None, grids=(), shard=None):
    """(the runs as a sweep file, the base's warnings) from the batch itself; its message and
    status 2 when it refuses."""
    cmd = [batch, "--list", *[a for g in grids for a in ("--grid", g)]]
    if shard:
        cmd += ["--shard", shard]
    cmd += [base] + ([sweep_file] if sweep_file else [])
    # The runs travel as text, held here: read as they come, and refused past MAX_RUNS before
    # they fill the memory (the batch itself streams a grid; shard a bigger sweep).
    with tempfile.TemporaryFile() as err:
        try:
            p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        except OSError as e:
            raise ToolError(f"cannot start {batch}: {e.strerror}", 2)
        lines = []
        try:
            for line in p.stdout:
                lines.append(line)
                if len(lines) > MAX_RUNS + 1:
                    raise ToolError(f"more than {MAX_RUNS} runs are too many for one sweep on a cluster; "
                                     "give --shard K/N and merge the summaries", 2)
        finally:
            if p.poll() is None and len(lines) > MAX_RUNS + 1:
                p.kill()
            p.wait()
        err.seek(0)
        stderr = err.read()
    if p.returncode != 0:
        raise ToolError(last_line(stderr) or f"{batch} --list exited {p.returncode}", 2)
    return b"".join(lines), stderr


def base_files(base):
    """The model's input files present in BASE, by name, as bytes."""
    files = {}
    for ext in INPUT_EXTENSIONS:
        path = os.path.join(base, f"{MODEL}.{ext}")
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[os.path.basename(path)] = f.read()
    return files


def last_line(data):
    lines = data.decode("utf-8", "replace").strip().splitlines()
    return lines[-1] if lines else ""


WARNING_COUNT = re.compile(rb"^warning-count (\d+) ([01]) (.*)$")
RUN_COUNT = re.compile(rb"^run-count (\d+) (\d+)$")


def add_warning_counts(stderr, counts):
    """Adds a chunk's "warning-count K B LINE" lines into counts {line: [runs, base too]}."""
    for line in stderr.split(b"\n"):
        m = WARNING_COUNT.match(line)
        if m:
            entry = counts.setdefault(m.group(3), [0, False])
            entry[0] += int(m.group(1))
            entry[1] = entry[1] or m.group(2) == b"1"


def warning_lines(counts, runs):
    """The runs' warnings as simdriver-batch prints them after its summary."""
    return [line + (b"" if base or n == runs else f" (in {n} of {runs} runs)".encode()) + b"\n"
            for line, (n, base) in counts.items()]


def run_counts(stderr):
    """(runs, failed) of a batch's "run-count M F" line, or None when it has none."""
    for line in reversed(stderr.split(b"\n")):
        m = RUN_COUNT.match(line)
        if m:
            return int(m.group(1)), int(m.group(2))
    return None


def import_distributed(prog):
    try:
        import distributed
    except ImportError:
        raise ToolError(f"needs Dask's distributed package: install the Debian package {DEBIAN_PACKAGE}", 1)
    return distributed


class Cluster:
    """A client of the scheduler at `scheduler`, or of a local cluster of `local` one-thread workers."""

    def __init__(self, scheduler=None, local=None, prog="simdriver-sweep"):
        self.scheduler, self.local, self.prog = scheduler, local, prog
        self.cluster = self.client = None

    def __enter__(self):
        distributed = import_distributed(self.prog)
        import logging
        # Dask logs a lost connection as tracebacks; the sweep says what it means in one line.
        logging.disable(logging.CRITICAL)
        try:
            if self.scheduler:
                self.client = distributed.Client(self.scheduler, timeout="30s")
            else:
                # Everything on loopback: the scheduler, the workers and their HTTP servers,
                # which would otherwise listen on every interface.
                self.cluster = distributed.LocalCluster(
                    n_workers=self.local, threads_per_worker=1, processes=True, host="127.0.0.1",
                    dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                    silence_logs=logging.ERROR)
                self.client = distributed.Client(self.cluster, timeout="30s")
        except (OSError, TimeoutError, ValueError) as e:
            self.__exit__(None, None, None)
            raise ToolError(f"cannot reach the Dask scheduler {self.scheduler or '(local)'}: {e}", 1)
        return self

    def __exit__(self, *exc):
        import contextlib
        with contextlib.suppress(Exception):
            if self.client is not None:
                self.client.close(timeout=10)
        with contextlib.suppress(Exception):
            if self.cluster is not None:
                self.cluster.close(timeout=10)
        return False

    def threads(self):
        return sum(self.client.nthreads().values())

    def wait_for_workers(self, timeout, chunks_left):
        """Returns once a worker is there; says it waits, and gives up after `timeout` s."""
        if self.threads() > 0:
            return
        print(f"{self.prog}: waiting up to {timeout:g} s for a worker of the scheduler "
              f"{self.scheduler or '(local)'}", file=sys.stderr, flush=True)
        deadline = time.monotonic() + timeout
        while self.threads() == 0:
            if time.monotonic() > deadline:
                raise ToolError(f"no worker joined the scheduler {self.scheduler or '(local)'} within {timeout:g} s "
                                 f"(--worker-timeout); {chunks_left} not run", 1)
            time.sleep(0.5)


def check_scheduler_address(address):
    """tcp://HOST:PORT, as Dask reaches a scheduler; one line when it is not."""
    m = re.fullmatch(r"(tcp|tls|ucx|inproc)://(\[[^\]]+\]|[^:/\[\]]+):(\d+)", address or "")
    if not m or not 0 < int(m.group(3)) < 65536:
        raise ToolError(f"--scheduler {address}: expected tcp://HOST:PORT", 2)


def chunked(rows, size):
    return [rows[i:i + size] for i in range(0, len(rows), size)] or [[]]


class SweepResult:
    """What a sweep on the cluster gave: the summary (header, then each chunk's rows in row
    order), the runs that failed, the runs' warnings, and, when it was interrupted, the signal
    and the runs whose rows are in the summary."""

    def __init__(self, summary, failed, runs, warnings, done, signum=0):
        self.summary, self.failed, self.runs, self.warnings = summary, failed, runs, warnings
        self.done, self.signum = done, signum


def summary_on_cluster(cluster, batch_on_worker, base, runs_text, options=(), chunk=None, quiet=False,
                       prog="simdriver-sweep", worker_timeout=WORKER_TIMEOUT, control=None):
    """Every run of `runs_text` (a sweep file) on the cluster, as a SweepResult.

    The summary is the batch's: the header once, then each chunk's rows in chunk order. The
    first interrupt (Interrupted) stops it with the chunks done so far. `control`: (the control
    run's directory as the summary names it, its files), which every chunk's batch compares its
    runs with (--control).
    """
    import distributed
    import cloudpickle

    # The task function travels by value, so workers need this file no more than the program's.
    module = sys.modules.get(run_chunk.__module__)
    if module is not None and module.__name__ != "__main__":
        cloudpickle.register_pickle_by_value(module)

    # Lines end at LF alone: a name may hold a lone CR, which the header quotes.
    lines = runs_text.split(b"\n")
    header, rows = lines[0] + b"\n", [r + b"\n" for r in lines[1:] if r.strip()]
    chunks = None
    results, warnings, failed = {}, {}, 0
    signum = 0
    try:
        cluster.wait_for_workers(worker_timeout, f"{len(rows)} runs")
        size = chunk or max(1, math.ceil(len(rows) / (CHUNKS_PER_THREAD * max(1, cluster.threads()))))
        chunks = chunked(rows, size)
        files = base_files(base)
        futures = [cluster.client.submit(run_chunk, files, header + b"".join(c), batch_on_worker, list(options),
                                         None if control is None else control[1], pure=True)
                   for c in chunks]
        index = {f.key: i for i, f in enumerate(futures)}
        pending = set(futures)
        del futures
        progress = Progress(len(chunks), "chunks", quiet, prog)
        runs_done = 0
        alone_since = None
        while pending:
            try:
                done, _ = distributed.wait(list(pending), timeout=1, return_when="FIRST_COMPLETED")
            except (TimeoutError, distributed.TimeoutError):
                done = set()
            if cluster.client.status not in ("running", "connecting"):
                raise ToolError(f"lost the Dask scheduler {cluster.scheduler or '(local)'}; "
                                 f"{len(pending)} of {len(chunks)} chunks not run", 1)
            if not done:
                # No worker: say so, and wait a bounded time for one.
                if cluster.threads() > 0:
                    alone_since = None
                elif alone_since is None:
                    alone_since = time.monotonic()
                    print(f"{prog}: no worker left; waiting up to {worker_timeout:g} s for one", file=sys.stderr,
                          flush=True)
                elif time.monotonic() - alone_since > worker_timeout:
                    raise ToolError(f"no worker for {worker_timeout:g} s (--worker-timeout); "
                                     f"{len(pending)} of {len(chunks)} chunks not run", 1)
                continue
            for future in done:
                pending.discard(future)
                i = index[future.key]
                if future.status != "finished":
                    reason = future.exception() if future.status == "error" else f"the task was {future.status}"
                    raise ToolError(f"chunk {i + 1} of {len(chunks)} could not be run on the cluster: {reason}", 1)
                status, out, err = future.result()
                # A chunk's result, once here, is released on the cluster: a worker lost later
                # then costs only the chunks it was running.
                future.release()
                if status not in (0, 1):
                    err = err.replace(b"\0BASE/", os.path.join(base, "").encode())
                    raise ToolError(f"chunk {i + 1} of {len(chunks)} on a worker: "
                                     f"{last_line(err) or f'{batch_on_worker} exited {status}'}",
                                     2 if status == 2 else 1)
                results[i] = (out, err, status)
                runs_done += len(chunks[i])
                seconds = progress.seconds()
                progress.show(len(results), f"{runs_done} of {len(rows)} runs, "
                                            f"{runs_done / seconds if seconds > 0 else 0.0:.1f} runs/s")
    except Interrupted as e:
        signum = e.signum
        if chunks is None:
            raise
    except (ToolError, KeyboardInterrupt):
        raise
    except Exception as e:
        # The scheduler gone, a connection closed, tasks cancelled with it: one line.
        left = f"{len(chunks) - len(results)} of {len(chunks)} chunks not run" if chunks else f"{len(rows)} runs not run"
        from concurrent.futures import CancelledError
        lost = (cluster.client is None or cluster.client.status != "running" or isinstance(e, (CancelledError, OSError)))
        raise ToolError(f"lost the Dask scheduler {cluster.scheduler or '(local)'}; {left}" if lost else
                         f"the Dask cluster failed ({type(e).__name__}: {str(e)[:200]}); {left}", 1)

    summary, done_runs, first_header = [], 0, None
    for i in sorted(results):
        out, err, status = results[i]
        # The header is the '#' lines and the row of names after them; lines end at LF alone,
        # as a name holding a lone CR is quoted.
        if control is not None:
            out = out.replace(b"\0CONTROL", control[0].encode("utf-8", "surrogateescape"))
        lines = out.split(b"\n")
        n = next((k for k, line in enumerate(lines) if not line.startswith(b"#")), len(lines)) + 1
        head, body = b"\n".join(lines[:n]) + b"\n", b"\n".join(lines[n:])
        if first_header is None:
            first_header = head
        elif head != first_header:
            raise ToolError(f"chunk {i + 1}'s summary has other columns than chunk 1's: "
                             "do the workers run the same simdriver-batch?", 1)
        summary.append(body)
        done_runs += len(chunks[i])
        add_warning_counts(err.replace(b"\0BASE/", os.path.join(base, "").encode()), warnings)
        counts = run_counts(err)
        if counts is None:
            raise ToolError(f"chunk {i + 1} on a worker gave no run-count line: {last_line(err)}", 1)
        failed += counts[1]
    if first_header is not None:
        summary.insert(0, first_header)
    return SweepResult(b"".join(summary), failed, len(rows), warnings, done_runs, signum)


def summary_header(batch, base, runs_text, options):
    """The summary's header line, from the batch itself on none of the runs."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix="simdriver-sweep-") as tmp:
        empty = os.path.join(tmp, "none.csv")
        with open(empty, "wb") as f:
            f.write(runs_text.split(b"\n", 1)[0] + b"\n")
        p = subprocess.run([batch, "--quiet", *options, base, empty], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
    if p.returncode != 0:
        raise ToolError(last_line(p.stderr) or f"{batch} exited {p.returncode}", 2)
    return p.stdout


def add_cluster_arguments(parser):
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="the Dask scheduler to run on")
    where.add_argument("--local", metavar="N", type=positive(int),
                       help="start a local cluster of N one-thread worker processes (default: one per core)")
    parser.add_argument("--chunk", metavar="R", type=positive(int),
                        help=f"runs per task (default: the runs spread over {CHUNKS_PER_THREAD} tasks per worker thread)")
    parser.add_argument("--batch", metavar="PATH",
                        help="simdriver-batch on the client and the workers (default: beside this script "
                             "on the client, on PATH on the workers)")
    parser.add_argument("--worker-timeout", metavar="S", type=positive(float), default=WORKER_TIMEOUT,
                        help=f"how long to wait for a worker, at the start or after the last is lost, before "
                             f"giving up with the chunks left (default {WORKER_TIMEOUT} s)")


