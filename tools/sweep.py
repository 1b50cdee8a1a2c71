#!/usr/bin/python3
"""simdriver-sweep: simdriver-batch's sweeps shared out over a Dask cluster, one summary in row order.

The runs are expanded by `simdriver-batch --list` (so a grid means what it means to the batch),
cut into chunks, and each chunk is one Dask task: it carries the base directory's input files
and the chunk's rows, writes them into a temporary directory on the worker and runs
`simdriver-batch --quiet --jobs 1` there. Workers need the installed program on their PATH
(or --batch), no shared file system. A task is pure: when a worker is lost, Dask runs its
chunks again elsewhere and the summary comes out the same.
"""

import os
import sys

_here = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [os.path.join(_here, os.pardir, "share", "simdriver", "python"), _here]
from simdriver_tools import cli, cluster, files, programs  # noqa: E402

EXAMPLE = """\
examples:
  dask-scheduler --host 10.0.0.1 --port 8786 --dashboard-address 10.0.0.1:8787     # one node
  dask-worker tcp://10.0.0.1:8786 --host 10.0.0.2 --dashboard-address 10.0.0.2:0 \\
      --nworkers 16 --nthreads 1                                                  # every node
  simdriver-sweep --scheduler tcp://10.0.0.1:8786 --grid trPo=30:34:400 \\
      --reltol 1e-6 examples/entrained --out summary.csv
  simdriver-sweep --local 4 examples/entrained sweep.csv > summary.csv
"""


def batch_options(args):
    """The integrator's and the summary's options, passed to every chunk's batch as given."""
    options = []
    for name in ("reltol", "abstol", "max_step", "cycles", "max_rows", "max_run_time", "settle"):
        value = getattr(args, name)
        if value is not None:
            options += ["--" + name.replace("_", "-"), value]
    if args.cycle:
        options.append("--cycle")
    return options


def parse(argv):
    parser = cli.Parser(
        "simdriver-sweep", version_from=lambda: programs.find_program("simdriver-batch", quiet=True),
        usage="simdriver-sweep [--scheduler tcp://HOST:PORT | --local N] [--chunk R] [batch options] "
              "BASE [SWEEP.csv] [--out FILE]",
        description="Runs simdriver-batch's sweep of BASE (a sweep file or --grid) on a Dask cluster and writes "
                    "the same summary\nas simdriver-batch would, in row order. Exit 1 when some runs failed "
                    "(last line \"simdriver-batch: N of M\nruns failed\"), 2 on bad usage or input, 128 + the "
                    "signal when\ninterrupted: the summary then holds the chunks done, with a last line "
                    "\"# partial: N of M runs\",\nwhich simdriver-batch --resume SUMMARY --out SUMMARY completes. "
                    "Options: --name VALUE or --name=VALUE.",
        epilog=EXAMPLE)
    cluster.add_cluster_arguments(parser)
    parser.add_argument("--grid", action="append", default=[], metavar="NAME=START:STOP:COUNT[:log]",
                        help="as for simdriver-batch; repeatable")
    parser.add_argument("--shard", metavar="K/N", help="as for simdriver-batch: only rows K, K+N, ...")
    parser.add_argument("--reltol", metavar="X", help="as for simdriver-batch, passed to every chunk")
    parser.add_argument("--abstol", metavar="X", help="ditto")
    parser.add_argument("--max-step", metavar="H", help="ditto")
    parser.add_argument("--cycles", metavar="K", help="ditto")
    parser.add_argument("--max-rows", metavar="N", help="ditto")
    parser.add_argument("--max-run-time", metavar="S", help="ditto")
    parser.add_argument("--control", metavar="DIR", help="as for simdriver-batch: DIR's files travel with every "
                                                         "chunk")
    parser.add_argument("--settle", metavar="H", help="as for simdriver-batch, with --control")
    parser.add_argument("--cycle", action="store_true", help="as for simdriver-batch: the clock engine's columns "
                        "(cycle_status, cycle_period_h, floquet_2, psi_h, ...) per run")
    parser.add_argument("--out", metavar="FILE", help="the summary (default, or -: standard output); a regular "
                                                      "file is replaced whole, a FIFO or a device written through")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    parser.add_argument("base", metavar="BASE")
    parser.add_argument("sweep", metavar="SWEEP.csv", nargs="?")
    args = parser.parse_args(argv)
    if bool(args.grid) == bool(args.sweep):
        parser.error("expected BASE and SWEEP.csv, or BASE and --grid")
    if args.settle is not None and args.control is None:
        parser.error("--settle goes with --control")
    return args


def main(argv=None):
    args = parse(argv)
    batch = programs.find_program("simdriver-batch", args.batch, "--batch")
    if args.scheduler is not None:
        cluster.check_scheduler_address(args.scheduler)
    runs, base_warnings = cluster.list_runs(batch, args.base, args.sweep, args.grid, args.shard)
    sys.stderr.buffer.write(base_warnings)
    sys.stderr.flush()
    # The output is checked before anything runs; it never replaces an input.
    with files.OutputFile(args.out or "-") as out:
        out.refuse_inputs([os.path.join(args.base, name) for name in cluster.base_files(args.base)] +
                          ([args.sweep] if args.sweep else []))
        cluster.import_distributed("simdriver-sweep")
        # A local cluster runs the client's own program; remote workers their PATH's.
        on_worker = args.batch or (batch if args.scheduler is None else "simdriver-batch")
        # The control is read once here, and checked by the batch on none of the runs.
        control = (args.control, files.directory_files(args.control)) if args.control else None
        header = cluster.summary_header(batch, args.base, runs, batch_options(args) +
                                        (["--control", args.control] if args.control else []))
        dropped = "the chunks in flight and the summary"
        if args.out not in (None, "-"):
            dropped += f"; {args.out} is as it was"
        with cli.interrupts("simdriver-sweep", dropped, on_second=out.close):
            with cluster.Cluster(args.scheduler, args.local or os.cpu_count() or 1) as dask:
                result = cluster.summary_on_cluster(dask, on_worker, args.base, runs, batch_options(args), args.chunk,
                                                    args.quiet, worker_timeout=args.worker_timeout, control=control)
            summary = result.summary or header
            out.write(summary)
            if result.signum:
                out.write(f"# partial: {result.done} of {result.runs} runs\n")
            out.commit()
    sys.stderr.buffer.write(b"".join(cluster.warning_lines(result.warnings, result.runs)))
    if result.signum:
        print(f"simdriver-sweep: interrupted: the summary holds {result.done} of {result.runs} runs; "
              f"simdriver-batch --resume {args.out or 'SUMMARY'} runs the others", file=sys.stderr)
        return 128 + result.signum
    if result.failed:
        print(f"simdriver-batch: {result.failed} of {result.runs} runs failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    cli.main_wrapper("simdriver-sweep", main)
