#!/usr/bin/python3
"""simdriver-sweep: simdriver-batch's sweeps shared out over a Dask cluster, one summary in row order.

The runs are expanded by `simdriver-batch --list` (so a grid means what it means to the batch),
cut into chunks, and each chunk is one Dask task: it carries the base directory's input files
and the chunk's rows, writes them into a temporary directory on the worker and runs
`simdriver-batch --quiet --jobs 1` there. Workers need the installed program on their PATH
(or --batch), no shared file system. A task is pure: when a worker is lost, Dask runs its
chunks again elsewhere and the summary comes out the same.
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import simdriver_tools as tools  # noqa: E402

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

EXAMPLE = """\
examples:
  dask-scheduler --host 10.0.0.1 --port 8786 --dashboard-address 10.0.0.1:8787     # one node
  dask-worker tcp://10.0.0.1:8786 --host 10.0.0.2 --dashboard-address 10.0.0.2:0 \\
      --nworkers 16 --nthreads 1                                                  # every node
  simdriver-sweep --scheduler tcp://10.0.0.1:8786 --grid trPo=30:34:400 \\
      --reltol 1e-6 examples/entrained --out summary.csv
  simdriver-sweep --local 4 examples/entrained sweep.csv > summary.csv
"""


class SweepError(tools.ToolError):
    """A message for the user and the exit status that goes with it."""

    def __init__(self, message, status=2):
        super().__init__(message, status)


def run_chunk(files, sweep_text, batch, options):
    """One chunk on a worker: returns (exit status, summary CSV bytes, stderr bytes).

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
    lock = os.open(os.path.join(tmp, ".lock"), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        base = os.path.join(tmp, "base")
        os.mkdir(base)
        for name, data in files.items():
            with open(os.path.join(base, name), "xb") as f:
                f.write(data)
        sweep = os.path.join(tmp, "chunk.csv")
        with open(sweep, "xb") as f:
            f.write(sweep_text)
        try:
            p = subprocess.run([batch, "--quiet", "--jobs", "1", "--warning-counts", *options, base, sweep],
                               stdin=subprocess.DEVNULL, capture_output=True, pass_fds=(lock,))
        except OSError as e:
            return 127, b"", f"cannot start {batch}: {e.strerror}\n".encode()
        # Messages name the base as the client does: it puts its own path back in.
        return p.returncode, p.stdout, p.stderr.replace(base.encode() + b"/", b"\0BASE/")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        os.close(lock)


def find_batch(explicit, quiet=False):
    """--batch, else the simdriver-batch beside this script (build/bin, or installed), else PATH."""
    if explicit:
        if not (os.path.isfile(explicit) and os.access(explicit, os.X_OK)):
            raise SweepError(f"--batch {explicit}: not an executable file", 2)
        return explicit
    here = os.path.join(os.path.dirname(os.path.realpath(__file__)), "simdriver-batch")
    if os.access(here, os.X_OK):
        return here
    found = shutil.which("simdriver-batch")
    if not found and quiet:
        return None
    if not found:
        raise SweepError("cannot find simdriver-batch beside this script or on PATH; give --batch PATH")
    return found


def list_runs(batch, base, sweep_file=None, grids=(), shard=None):
    """(the runs as a sweep file, the base's warnings) from the batch itself; its message and
    status 2 when it refuses."""
    cmd = [batch, "--list", *[a for g in grids for a in ("--grid", g)]]
    if shard:
        cmd += ["--shard", shard]
    cmd += [base] + ([sweep_file] if sweep_file else [])
    import tempfile
    # The runs travel as text, held here: read as they come, and refused past MAX_RUNS before
    # they fill the memory (the batch itself streams a grid; shard a bigger sweep).
    with tempfile.TemporaryFile() as err:
        try:
            p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        except OSError as e:
            raise SweepError(f"cannot start {batch}: {e.strerror}")
        lines = []
        try:
            for line in p.stdout:
                lines.append(line)
                if len(lines) > MAX_RUNS + 1:
                    raise SweepError(f"more than {MAX_RUNS} runs are too many for one sweep on a cluster; "
                                     "give --shard K/N and merge the summaries", 2)
        finally:
            if p.poll() is None and len(lines) > MAX_RUNS + 1:
                p.kill()
            p.wait()
        err.seek(0)
        stderr = err.read()
    if p.returncode != 0:
        raise SweepError(last_line(stderr) or f"{batch} --list exited {p.returncode}", 2)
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


def failed_runs(stderr):
    """N of the batch's closing "simdriver-batch: N of M runs failed"."""
    words = last_line(stderr).split()
    if len(words) == 6 and words[0] == "simdriver-batch:" and words[2:] == ["of", words[3], "runs", "failed"]:
        return int(words[1])
    return None


class Progress:
    """Chunks done and runs per second on stderr: a bar on a terminal, else a line per tenth."""

    def __init__(self, chunks, runs, quiet, prefix="simdriver-sweep"):
        self.chunks, self.runs, self.prefix = chunks, runs, prefix
        self.kind = None if quiet else ("bar" if sys.stderr.isatty() else "lines")
        self.start = time.monotonic()
        self.tenths = 0

    def show(self, chunks_done, runs_done):
        if self.kind is None or self.chunks == 0:
            return
        seconds = time.monotonic() - self.start
        rate = runs_done / seconds if seconds > 0 else 0.0
        if self.kind == "bar":
            filled = 30 * chunks_done // self.chunks
            sys.stderr.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {chunks_done}/{self.chunks} chunks, "
                             f"{runs_done}/{self.runs} runs, {rate:.1f} runs/s  ")
            if chunks_done == self.chunks:
                sys.stderr.write("\n")
            sys.stderr.flush()
            return
        tenths = chunks_done * 10 // self.chunks
        if tenths > self.tenths:
            self.tenths = tenths
            print(f"{self.prefix}: {chunks_done} of {self.chunks} chunks done ({chunks_done * 100 // self.chunks}%), "
                  f"{runs_done} of {self.runs} runs, {rate:.1f} runs/s", file=sys.stderr, flush=True)


def import_distributed(prog):
    try:
        import distributed
    except ImportError:
        raise SweepError(f"needs Dask's distributed package: install the Debian package {DEBIAN_PACKAGE}", 1)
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
            raise SweepError(f"cannot reach the Dask scheduler {self.scheduler or '(local)'}: {e}", 1)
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
                raise SweepError(f"no worker joined the scheduler {self.scheduler or '(local)'} within {timeout:g} s "
                                 f"(--worker-timeout); {chunks_left} not run", 1)
            time.sleep(0.5)


def check_scheduler_address(address):
    """tcp://HOST:PORT, as Dask reaches a scheduler; one line when it is not."""
    m = re.fullmatch(r"(tcp|tls|ucx|inproc)://(\[[^\]]+\]|[^:/\[\]]+):(\d+)", address or "")
    if not m or not 0 < int(m.group(3)) < 65536:
        raise SweepError(f"--scheduler {address}: expected tcp://HOST:PORT", 2)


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
                       prog="simdriver-sweep", worker_timeout=WORKER_TIMEOUT):
    """Every run of `runs_text` (a sweep file) on the cluster, as a SweepResult.

    The summary is the batch's: the header once, then each chunk's rows in chunk order. The
    first interrupt (tools.Interrupted) stops it with the chunks done so far.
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
    results, counts, failed = {}, {}, 0
    signum = 0
    try:
        cluster.wait_for_workers(worker_timeout, f"{len(rows)} runs")
        size = chunk or max(1, math.ceil(len(rows) / (CHUNKS_PER_THREAD * max(1, cluster.threads()))))
        chunks = chunked(rows, size)
        files = base_files(base)
        futures = [cluster.client.submit(run_chunk, files, header + b"".join(c), batch_on_worker, list(options),
                                         pure=True)
                   for c in chunks]
        index = {f.key: i for i, f in enumerate(futures)}
        pending = set(futures)
        del futures
        progress = Progress(len(chunks), len(rows), quiet, prog)
        runs_done = 0
        alone_since = None
        while pending:
            try:
                done, _ = distributed.wait(list(pending), timeout=1, return_when="FIRST_COMPLETED")
            except (TimeoutError, distributed.TimeoutError):
                done = set()
            if cluster.client.status not in ("running", "connecting"):
                raise SweepError(f"lost the Dask scheduler {cluster.scheduler or '(local)'}; "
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
                    raise SweepError(f"no worker for {worker_timeout:g} s (--worker-timeout); "
                                     f"{len(pending)} of {len(chunks)} chunks not run", 1)
                continue
            for future in done:
                pending.discard(future)
                i = index[future.key]
                if future.status != "finished":
                    reason = future.exception() if future.status == "error" else f"the task was {future.status}"
                    raise SweepError(f"chunk {i + 1} of {len(chunks)} could not be run on the cluster: {reason}", 1)
                status, out, err = future.result()
                # A chunk's result, once here, is released on the cluster: a worker lost later
                # then costs only the chunks it was running.
                future.release()
                if status not in (0, 1):
                    err = err.replace(b"\0BASE/", os.path.join(base, "").encode())
                    raise SweepError(f"chunk {i + 1} of {len(chunks)} on a worker: "
                                     f"{last_line(err) or f'{batch_on_worker} exited {status}'}",
                                     2 if status == 2 else 1)
                results[i] = (out, err, status)
                runs_done += len(chunks[i])
                progress.show(len(results), runs_done)
    except tools.Interrupted as e:
        signum = e.signum
        if chunks is None:
            raise
    except (SweepError, KeyboardInterrupt):
        raise
    except Exception as e:
        # The scheduler gone, a connection closed, tasks cancelled with it: one line.
        left = f"{len(chunks) - len(results)} of {len(chunks)} chunks not run" if chunks else f"{len(rows)} runs not run"
        from concurrent.futures import CancelledError
        lost = (cluster.client is None or cluster.client.status != "running" or isinstance(e, (CancelledError, OSError)))
        raise SweepError(f"lost the Dask scheduler {cluster.scheduler or '(local)'}; {left}" if lost else
                         f"the Dask cluster failed ({type(e).__name__}: {str(e)[:200]}); {left}", 1)

    summary, done_runs, first_header = [], 0, None
    for i in sorted(results):
        out, err, status = results[i]
        # The header is the '#' lines and the row of names after them; lines end at LF alone,
        # as a name holding a lone CR is quoted.
        lines = out.split(b"\n")
        n = next((k for k, line in enumerate(lines) if not line.startswith(b"#")), len(lines)) + 1
        head, body = b"\n".join(lines[:n]) + b"\n", b"\n".join(lines[n:])
        if first_header is None:
            first_header = head
        elif head != first_header:
            raise SweepError(f"chunk {i + 1}'s summary has other columns than chunk 1's: "
                             "do the workers run the same simdriver-batch?", 1)
        summary.append(body)
        done_runs += len(chunks[i])
        add_warning_counts(err.replace(b"\0BASE/", os.path.join(base, "").encode()), counts)
        if status == 1:
            n = failed_runs(err)
            if n is None:
                raise SweepError(f"chunk {i + 1} on a worker: {last_line(err)}", 1)
            failed += n
    if first_header is not None:
        summary.insert(0, first_header)
    return SweepResult(b"".join(summary), failed, len(rows), counts, done_runs, signum)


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
        raise SweepError(last_line(p.stderr) or f"{batch} exited {p.returncode}", 2)
    return p.stdout


def positive_int(text):
    try:
        v = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    if v < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    return v


def positive_float(text):
    try:
        v = float(text)
    except ValueError:
        v = math.nan
    if not (v > 0 and math.isfinite(v)):
        raise argparse.ArgumentTypeError(f"expected a positive number, not {text!r}")
    return v


def batch_options(args):
    """The integrator's and the summary's options, passed to every chunk's batch as given."""
    options = []
    for name in ("reltol", "abstol", "max_step", "cycles", "max_rows", "max_run_time"):
        value = getattr(args, name)
        if value is not None:
            options += ["--" + name.replace("_", "-"), value]
    return options


def add_cluster_arguments(parser):
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="the Dask scheduler to run on")
    where.add_argument("--local", metavar="N", type=positive_int,
                       help="start a local cluster of N one-thread worker processes (default: one per core)")
    parser.add_argument("--chunk", metavar="R", type=positive_int,
                        help=f"runs per task (default: the runs spread over {CHUNKS_PER_THREAD} tasks per worker thread)")
    parser.add_argument("--batch", metavar="PATH",
                        help="simdriver-batch on the client and the workers (default: beside this script "
                             "on the client, on PATH on the workers)")
    parser.add_argument("--worker-timeout", metavar="S", type=positive_float, default=WORKER_TIMEOUT,
                        help=f"how long to wait for a worker, at the start or after the last is lost, before "
                             f"giving up with the chunks left (default {WORKER_TIMEOUT} s)")


def parse(argv):
    parser = tools.Parser(
        "simdriver-sweep", version_from=lambda: find_batch(None, quiet=True),
        usage="simdriver-sweep [--scheduler tcp://HOST:PORT | --local N] [--chunk R] [batch options] "
              "BASE [SWEEP.csv] [--out FILE]",
        description="Runs simdriver-batch's sweep of BASE (a sweep file or --grid) on a Dask cluster and writes "
                    "the same summary\nas simdriver-batch would, in row order. Exit 1 when some runs failed "
                    "(last line \"simdriver-batch: N of M\nruns failed\"), 2 on bad usage or input, 128 + the "
                    "signal when\ninterrupted: the summary then holds the chunks done, with a last line "
                    "\"# partial: N of M runs\",\nwhich simdriver-batch --resume SUMMARY --out SUMMARY completes. "
                    "Options: --name VALUE or --name=VALUE.",
        epilog=EXAMPLE)
    add_cluster_arguments(parser)
    parser.add_argument("--grid", action="append", default=[], metavar="NAME=START:STOP:COUNT[:log]",
                        help="as for simdriver-batch; repeatable")
    parser.add_argument("--shard", metavar="K/N", help="as for simdriver-batch: only rows K, K+N, ...")
    parser.add_argument("--reltol", metavar="X", help="as for simdriver-batch, passed to every chunk")
    parser.add_argument("--abstol", metavar="X", help="ditto")
    parser.add_argument("--max-step", metavar="H", help="ditto")
    parser.add_argument("--cycles", metavar="K", help="ditto")
    parser.add_argument("--max-rows", metavar="N", help="ditto")
    parser.add_argument("--max-run-time", metavar="S", help="ditto")
    parser.add_argument("--out", metavar="FILE", help="the summary (default, or -: standard output); a regular "
                                                      "file is replaced whole, a FIFO or a device written through")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    parser.add_argument("base", metavar="BASE")
    parser.add_argument("sweep", metavar="SWEEP.csv", nargs="?")
    args = parser.parse_args(argv)
    if bool(args.grid) == bool(args.sweep):
        parser.error("expected BASE and SWEEP.csv, or BASE and --grid")
    return args


def main(argv=None):
    args = parse(argv)
    batch = find_batch(args.batch)
    if args.scheduler is not None:
        check_scheduler_address(args.scheduler)
    runs, base_warnings = list_runs(batch, args.base, args.sweep, args.grid, args.shard)
    sys.stderr.buffer.write(base_warnings)
    sys.stderr.flush()
    # The output is checked before anything runs; it never replaces an input.
    with tools.OutputFile(args.out or "-") as out:
        out.refuse_inputs([os.path.join(args.base, name) for name in base_files(args.base)] +
                          ([args.sweep] if args.sweep else []))
        import_distributed("simdriver-sweep")
        # A local cluster runs the client's own program; remote workers their PATH's.
        on_worker = args.batch or (batch if args.scheduler is None else "simdriver-batch")
        with tools.interrupts(on_second=out.close):
            with Cluster(args.scheduler, args.local or os.cpu_count() or 1) as cluster:
                result = summary_on_cluster(cluster, on_worker, args.base, runs, batch_options(args), args.chunk,
                                            args.quiet, worker_timeout=args.worker_timeout)
            summary = result.summary or summary_header(batch, args.base, runs, batch_options(args))
            out.write(summary)
            if result.signum:
                out.write(f"# partial: {result.done} of {result.runs} runs\n")
            out.commit()
    sys.stderr.buffer.write(b"".join(warning_lines(result.warnings, result.runs)))
    if result.signum:
        print(f"simdriver-sweep: interrupted: the summary holds {result.done} of {result.runs} runs; "
              f"simdriver-batch --resume {args.out or 'SUMMARY'} runs the others", file=sys.stderr)
        return 128 + result.signum
    if result.failed:
        print(f"simdriver-batch: {result.failed} of {result.runs} runs failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    tools.main_wrapper("simdriver-sweep", main)
