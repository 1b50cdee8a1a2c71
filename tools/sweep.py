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
import shutil
import subprocess
import sys
import tempfile
import time

MODEL = "tamzel03_b"
INPUT_EXTENSIONS = ("sts", "prm", "ldt", "out", "vals", "int", "ops")
# Chunks per worker thread when --chunk is not given: enough to even out uneven runs and
# to lose little when a worker goes, few enough that a task's start-up stays small.
CHUNKS_PER_THREAD = 4
DEBIAN_PACKAGE = "python3-distributed"

EXAMPLE = """\
examples:
  dask-scheduler --host 10.0.0.1 --port 8786 --no-dashboard        # on one node
  dask-worker tcp://10.0.0.1:8786 --nworkers 16 --nthreads 1       # on every node
  simdriver-sweep --scheduler tcp://10.0.0.1:8786 --grid trPo=30:34:400 \\
      --reltol 1e-6 examples/entrained --out summary.csv
  simdriver-sweep --local 4 examples/entrained sweep.csv > summary.csv
"""


class SweepError(Exception):
    """A message for the user and the exit status that goes with it."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


def run_chunk(files, sweep_text, batch, options):
    """One chunk on a worker: returns (exit status, summary CSV bytes, stderr bytes).

    Nothing outlives the call, so Dask may run it again on another worker after a loss.
    Dask gives a task one thread, so the batch runs on one: a worker with T threads runs
    T chunks at once.
    """
    import os
    import subprocess
    import tempfile

    with tempfile.TemporaryDirectory(prefix="simdriver-chunk-") as tmp:
        base = os.path.join(tmp, "base")
        os.mkdir(base)
        for name, data in files.items():
            with open(os.path.join(base, name), "wb") as f:
                f.write(data)
        sweep = os.path.join(tmp, "chunk.csv")
        with open(sweep, "wb") as f:
            f.write(sweep_text)
        try:
            p = subprocess.run([batch, "--quiet", "--jobs", "1", *options, base, sweep],
                               stdin=subprocess.DEVNULL, capture_output=True)
        except OSError as e:
            return 127, b"", f"cannot start {batch}: {e.strerror}\n".encode()
        return p.returncode, p.stdout, p.stderr


def find_batch(explicit):
    """--batch, else the simdriver-batch beside this script (build/bin, or installed), else PATH."""
    if explicit:
        return explicit
    here = os.path.join(os.path.dirname(os.path.realpath(__file__)), "simdriver-batch")
    if os.access(here, os.X_OK):
        return here
    found = shutil.which("simdriver-batch")
    if not found:
        raise SweepError("cannot find simdriver-batch beside this script or on PATH; give --batch PATH")
    return found


def list_runs(batch, base, sweep_file=None, grids=(), shard=None):
    """The runs as a sweep file, from the batch itself; its message and status 2 when it refuses."""
    cmd = [batch, "--list", *[a for g in grids for a in ("--grid", g)]]
    if shard:
        cmd += ["--shard", shard]
    cmd += [base] + ([sweep_file] if sweep_file else [])
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    except OSError as e:
        raise SweepError(f"cannot start {batch}: {e.strerror}")
    if p.returncode != 0:
        raise SweepError(last_line(p.stderr) or f"{batch} --list exited {p.returncode}", 2)
    return p.stdout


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
        try:
            if self.scheduler:
                self.client = distributed.Client(self.scheduler, timeout="30s")
            else:
                self.cluster = distributed.LocalCluster(
                    n_workers=self.local, threads_per_worker=1, processes=True, host="127.0.0.1",
                    dashboard_address=None, silence_logs=logging.ERROR)
                self.client = distributed.Client(self.cluster, timeout="30s")
        except (OSError, TimeoutError) as e:
            self.__exit__(None, None, None)
            raise SweepError(f"cannot reach the Dask scheduler {self.scheduler or '(local)'}: {e}", 1)
        return self

    def __exit__(self, *exc):
        if self.client is not None:
            self.client.close()
        if self.cluster is not None:
            self.cluster.close()
        return False

    def threads(self):
        return max(1, sum(self.client.nthreads().values()))


def chunked(rows, size):
    return [rows[i:i + size] for i in range(0, len(rows), size)] or [[]]


def summary_on_cluster(cluster, batch_on_worker, base, runs_text, options=(), chunk=None, quiet=False,
                       prog="simdriver-sweep"):
    """Every run of `runs_text` (a sweep file) on the cluster; returns (summary bytes, failed runs, runs).

    The summary is the batch's: the header once, then each chunk's rows in chunk order.
    """
    from distributed import as_completed
    import cloudpickle

    # The task function travels by value, so workers need this file no more than the program's.
    module = sys.modules.get(run_chunk.__module__)
    if module is not None and module.__name__ != "__main__":
        cloudpickle.register_pickle_by_value(module)

    lines = runs_text.splitlines(keepends=True)
    header, rows = lines[0], [r for r in lines[1:] if r.strip()]
    size = chunk or max(1, math.ceil(len(rows) / (CHUNKS_PER_THREAD * cluster.threads())))
    chunks = chunked(rows, size)
    files = base_files(base)
    futures = [cluster.client.submit(run_chunk, files, header + b"".join(c), batch_on_worker, list(options),
                                     pure=True)
               for c in chunks]
    index = {f.key: i for i, f in enumerate(futures)}
    # A chunk's result, once here, is released on the cluster: a worker lost later then
    # costs only the chunks it was running.
    pending = as_completed(futures, with_results=True, raise_errors=False)
    del futures
    results = [None] * len(chunks)
    progress = Progress(len(chunks), len(rows), quiet, prog)
    runs_done = 0
    for done, (future, result) in enumerate(pending, 1):
        i = index[future.key]
        if future.status != "finished":
            raise SweepError(f"chunk {i + 1} of {len(chunks)} could not be run on the cluster: {future.exception()}", 1)
        status, out, err = result
        if status not in (0, 1):
            raise SweepError(f"chunk {i + 1} of {len(chunks)} on a worker: "
                             f"{last_line(err) or f'{batch_on_worker} exited {status}'}", 2 if status == 2 else 1)
        results[i] = (out, err, status)
        future.release()
        runs_done += len(chunks[i])
        progress.show(done, runs_done)

    summary, failed = [], 0
    first_header = None
    for i, (out, err, status) in enumerate(results):
        # The header is the '#' lines and the row of names after them.
        lines = out.splitlines(keepends=True)
        n = next((k for k, line in enumerate(lines) if not line.startswith(b"#")), len(lines)) + 1
        head, body = b"".join(lines[:n]), b"".join(lines[n:])
        if first_header is None:
            first_header = head
            summary.append(head)
        elif head != first_header:
            raise SweepError(f"chunk {i + 1}'s summary has other columns than chunk 1's: "
                             "do the workers run the same simdriver-batch?", 1)
        summary.append(body)
        if status == 1:
            n = failed_runs(err)
            if n is None:
                raise SweepError(f"chunk {i + 1} on a worker: {last_line(err)}", 1)
            failed += n
    return b"".join(summary), failed, len(rows)


def write_output(path, data):
    """FILE whole or not at all; standard output without a path."""
    if not path:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    directory = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=os.path.basename(path) + ".partial-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


def positive_int(text):
    try:
        v = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    if v < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    return v


def batch_options(args):
    """The integrator's and the summary's options, passed to every chunk's batch as given."""
    options = []
    for name in ("reltol", "abstol", "max_step", "cycles"):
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


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="simdriver-sweep", formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="simdriver-sweep [--scheduler tcp://HOST:PORT | --local N] [--chunk R] [batch options] "
              "BASE [SWEEP.csv] [--out FILE]",
        description="Runs simdriver-batch's sweep of BASE (a sweep file or --grid) on a Dask cluster and writes "
                    "the same summary\nas simdriver-batch would, in row order. Exit 1 when some runs failed "
                    "(last line \"simdriver-batch: N of M\nruns failed\"), 2 on bad usage or input.",
        epilog=EXAMPLE)
    add_cluster_arguments(parser)
    parser.add_argument("--grid", action="append", default=[], metavar="NAME=START:STOP:COUNT[:log]",
                        help="as for simdriver-batch; repeatable")
    parser.add_argument("--shard", metavar="K/N", help="as for simdriver-batch: only rows K, K+N, ...")
    parser.add_argument("--reltol", metavar="X", help="as for simdriver-batch, passed to every chunk")
    parser.add_argument("--abstol", metavar="X", help="ditto")
    parser.add_argument("--max-step", metavar="H", help="ditto")
    parser.add_argument("--cycles", metavar="K", help="ditto")
    parser.add_argument("--out", metavar="FILE", help="the summary (default: standard output)")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    parser.add_argument("base", metavar="BASE")
    parser.add_argument("sweep", metavar="SWEEP.csv", nargs="?")
    args = parser.parse_args(argv)
    if bool(args.grid) == bool(args.sweep):
        parser.error("expected BASE and SWEEP.csv, or BASE and --grid")
    return args


def main(argv=None):
    args = parse(argv)
    try:
        batch = find_batch(args.batch)
        runs = list_runs(batch, args.base, args.sweep, args.grid, args.shard)
        import_distributed("simdriver-sweep")
        # A local cluster runs the client's own program; remote workers their PATH's.
        on_worker = args.batch or (batch if args.scheduler is None else "simdriver-batch")
        with Cluster(args.scheduler, args.local or os.cpu_count() or 1) as cluster:
            summary, failed, total = summary_on_cluster(cluster, on_worker, args.base, runs,
                                                        batch_options(args), args.chunk, args.quiet)
        write_output(args.out, summary)
    except SweepError as e:
        print(f"simdriver-sweep: {e}", file=sys.stderr)
        return e.status
    if failed:
        print(f"simdriver-batch: {failed} of {total} runs failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        # A reader that stops early (| head) is no error worth a traceback.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
