#!/usr/bin/python3
"""simdriver-prc: a phase-response curve of the model to light pulses, from simdriver-batch's summaries.

Entrains BASE for N 12:12 light/dark cycles, releases it into constant darkness and gives one
light pulse per run at M times spread over one free-running cycle; the shift of each run's
last peak against a control without a pulse, plotted against the pulse's circadian time.
Every number comes from the batch's summary (last_peak_h, peak_zt_h, period_free_h): no peak
finding and no light schedule here.
"""

import argparse
import contextlib
import csv
import io
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import types

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import simdriver_tools as tools  # noqa: E402

PROG = "simdriver-prc"

DEFINITIONS = """\
The runs: BASE's .vals, then cycle_period=24, light_duration=12, phase_offset=0,
switch_time=24N (release), constant_light_length=0, pulse_start, pulse_end,
pulse_level and extra_dark_time (and light_level with --light-level). A control run
without a pulse, alone, gives the free-running period tau0 (period_free_h of
--output); the M pulses start at 24N + tau0 + i*tau0/M, i = 0..M-1, and every run,
the control again included, lasts until (--after + 1) * tau0 after the end of the
latest pulse. From that control: tau (period_free_h), p (last_peak_h, its last
peak) and ZT_p (peak_zt_h, its entrained phase: hours after lights-on in the
cycles). Shift = p - the pulsed run's last_peak_h, folded into (-tau/2, tau/2]:
advances are positive. CT of a pulse, from its start t:
CT(t) = (ZT_p + (t - p) * 24 / tau) mod 24: CT 0 is the control's subjective dawn.
"""

EXAMPLE = """\
example:
  simdriver-prc --pulses 24 --reltol 1e-6 --abstol 1e-8 --out prc-tight examples/entrained
  simdriver-prc --local 8 examples/entrained          # the runs on a local Dask cluster
"""


class PrcError(tools.ToolError):
    def __init__(self, message, status=1):
        super().__init__(message, status)


class PartialRuns(Exception):
    """An interrupt stopped the runs: the summary of those done, to keep."""

    def __init__(self, summary, signum):
        super().__init__(f"interrupted by signal {signum}")
        self.summary, self.signum = summary, signum


def load_sweep_module():
    """simdriver-sweep's functions: installed beside this script, or tools/sweep.py in the source tree."""
    here = os.path.dirname(os.path.realpath(__file__))
    for name in ("simdriver-sweep", "sweep.py"):
        path = os.path.join(here, name)
        if os.path.isfile(path):
            # Registered under a name of its own, so that its task function can travel by value.
            module = types.ModuleType("simdriver_sweep")
            module.__file__ = path
            sys.modules[module.__name__] = module
            with open(path, encoding="utf-8") as f:
                exec(compile(f.read(), path, "exec"), module.__dict__)
            return module
    raise PrcError(f"cannot find simdriver-sweep beside {PROG}")


def import_plotting():
    try:
        import numpy
    except ImportError:
        raise PrcError(f"needs numpy: install the Debian package python3-numpy")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot
    except ImportError:
        raise PrcError(f"needs matplotlib: install the Debian package python3-matplotlib")
    return numpy, matplotlib.pyplot


def fold(shift, tau):
    """A shift folded into (-tau/2, tau/2]."""
    folded = math.fmod(shift, tau)
    if folded > tau / 2:
        folded -= tau
    elif folded <= -tau / 2:
        folded += tau
    return folded


def circadian_time(t, p, zt_p, tau):
    ct = math.fmod(zt_p + (t - p) * 24 / tau, 24)
    if ct < 0:
        ct += 24
    return 0.0 if ct >= 24 else ct


class Runner:
    """Runs a sweep file's text through simdriver-batch here, or through the Dask cluster."""

    def __init__(self, args, sweep):
        self.args, self.sweep = args, sweep
        self.batch = sweep.find_batch(args.batch)
        self.options = ["--reltol", args.reltol, "--abstol", args.abstol, "--max-step", args.max_step,
                        "--cycles", str(max(1, args.after - 1))]
        self.cluster = None
        self.on_second = lambda: None
        if args.scheduler or args.local:
            self.cluster = sweep.Cluster(args.scheduler, args.local, prog=PROG).__enter__()

    def close(self):
        if self.cluster is not None:
            self.cluster.__exit__(None, None, None)

    def summary(self, runs_text, path):
        """The summary of the runs, as text; the runs are also written to `path`. An interrupt
        stops the runs and raises PartialRuns with the summary of those done."""
        with open(path, "xb") as f:
            f.write(runs_text)
        if self.cluster is not None:
            on_worker = self.args.batch or (self.batch if self.args.scheduler is None else "simdriver-batch")
            try:
                result = self.sweep.summary_on_cluster(self.cluster, on_worker, self.args.base, runs_text,
                                                       self.options, self.args.chunk, self.args.quiet, PROG)
            except self.sweep.SweepError as e:
                raise PrcError(str(e), e.status)
            if result.signum:
                raise PartialRuns(result.summary.decode("utf-8", "surrogateescape"), result.signum)
            out = result.summary
        else:
            cmd = [self.batch, *self.options, self.args.base, path]
            if self.args.jobs:
                cmd[1:1] = ["--jobs", str(self.args.jobs)]
            if self.args.quiet:
                cmd.insert(1, "--quiet")
            # The batch's progress and messages go straight to our stderr. In a session of its
            # own, it gets an interrupt once, from here, and then keeps the runs it finished.
            p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
            # While it runs, an interrupt goes to the batch, which keeps its runs done and ends;
            # a second ends both at once.
            got = []

            def forward(signum, frame):
                p.send_signal(signum)
                if got:
                    self.on_second()
                    signal.signal(signum, signal.SIG_DFL)
                    os.kill(os.getpid(), signum)
                got.append(signum)

            old = {s: signal.signal(s, forward) for s in tools.INTERRUPTS}
            try:
                # In short waits: a signal that another thread (numpy's) took is handled by this
                # one only when it runs again.
                while True:
                    try:
                        out, _ = p.communicate(timeout=0.2)
                        break
                    except subprocess.TimeoutExpired:
                        continue
            finally:
                for s, h in old.items():
                    signal.signal(s, h)
            if got:
                raise PartialRuns(out.decode("utf-8", "surrogateescape"), got[0])
            if p.returncode not in (0, 1):
                raise PrcError(f"{self.batch} exited {p.returncode} on {path}", 2)
        return out.decode("utf-8", "surrogateescape")


class Staging:
    """The files of --out DIR, made in a directory of their own and put in place at the end:
    a run that fails leaves no DIR (or leaves DIR as it was); every file is replaced whole,
    never written through a link."""

    def __init__(self, out):
        self.out = out
        if os.path.lexists(out) and not os.path.isdir(out):
            raise PrcError(f"--out {out}: it exists and is not a directory", 2)
        self.existing = os.path.isdir(out)
        parent = out if self.existing else (os.path.dirname(os.path.abspath(out)))
        try:
            self.dir = tempfile.mkdtemp(prefix=".simdriver-prc-", dir=parent)
        except OSError as e:
            raise PrcError(f"cannot write --out {out}: {e.strerror}", 2)

    def path(self, name):
        return os.path.join(self.dir, name)

    def publish(self):
        if not self.existing:
            try:
                os.rename(self.dir, self.out)
                return
            except OSError:
                os.makedirs(self.out, exist_ok=True)
        for name in sorted(os.listdir(self.dir)):
            os.replace(self.path(name), os.path.join(self.out, name))
        os.rmdir(self.dir)

    def discard(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def rows_of_output(summary_text, output):
    """{run: row} of the summary's rows for `output`."""
    rows = list(csv.DictReader(line for line in io.StringIO(summary_text) if not line.startswith("#")))
    chosen = {r["run"]: r for r in rows if r["output"] == output}
    if rows and not chosen:
        outputs = ", ".join(dict.fromkeys(r["output"] for r in rows))
        raise PrcError(f"--output {output} is not a required output of the base (its .ops); it requires {outputs}", 2)
    return chosen


def value(row, column):
    text = row.get(column, "")
    return float(text) if text not in ("", "nan", "-nan") else None


def schedule_columns(args):
    columns = ["cycle_period", "light_duration", "phase_offset", "switch_time", "constant_light_length"]
    if args.light_level is not None:
        columns.append("light_level")
    return columns + ["pulse_start", "pulse_end", "pulse_level", "extra_dark_time"]


def runs_text(args, runs):
    """A sweep file of (run, pulse start or None, extra_dark_time) rows."""
    columns = schedule_columns(args)
    lines = [",".join(["run", *columns])]
    for run_id, start, extra in runs:
        cells = {"cycle_period": 24.0, "light_duration": 12.0, "phase_offset": 0.0,
                 "switch_time": 24.0 * args.entrain, "constant_light_length": 0.0,
                 "light_level": args.light_level, "extra_dark_time": extra,
                 "pulse_start": 0.0 if start is None else start,
                 "pulse_end": 0.0 if start is None else start + args.pulse_length,
                 "pulse_level": 0.0 if start is None else args.pulse_level}
        lines.append(",".join([run_id, *(repr(float(cells[c])) for c in columns)]))
    return ("\n".join(lines) + "\n").encode()


def run_length_after(args, latest_start, tau):
    return latest_start + args.pulse_length + (args.after + 1) * tau


def control_row(rows, what):
    row = rows.get("control")
    if row is None or row["status"] != "ok":
        raise PrcError(f"the {what} failed: {row['message'] if row else 'no row'}")
    return row


def write_prc_csv(path, args, tau0, tau, control, pulses):
    release = 24.0 * args.entrain
    with open(path, "x", encoding="utf-8", newline="") as f:
        f.write(f"# {PROG}: output {args.output}, base {args.base}; {args.entrain} LD 12:12 cycles, "
                f"release at {release:g} h; {args.pulses} pulses of {args.pulse_length:g} h at level "
                f"{args.pulse_level:g}; reltol {args.reltol}, abstol {args.abstol}, max step {args.max_step} h\n")
        f.write(f"# pulses placed with tau0 = {tau0!r} h (period_free_h of the control run alone); from the "
                f"control row: tau = {tau!r} h (period_free_h), p = {control['last_peak_h']} h (last_peak_h), "
                f"ZT_p = {control['peak_zt_h']} h (peak_zt_h)\n")
        f.write("# shift_h = p - the run's last_peak_h, folded into (-tau/2, tau/2], advances "
                "positive; pulse_ct = (ZT_p + (pulse_start_h - p) * 24 / tau) mod 24, CT 0 = subjective dawn\n")
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["run", "pulse_start_h", "pulse_end_h", "pulse_ct", "shift_h", "last_peak_h", "period_free_h",
                    "status"])
        w.writerow(["control", "", "", "", "", control["last_peak_h"], control["period_free_h"], control["status"]])
        for p in pulses:
            w.writerow([p["run"], repr(p["start"]), repr(p["start"] + args.pulse_length), repr(p["ct"]),
                        "" if p["shift"] is None else repr(p["shift"]), p["row"].get("last_peak_h", ""),
                        p["row"].get("period_free_h", ""), p["row"].get("status", "missing")])


def draw(path, np, plt, args, tau, pulses):
    got = sorted((p["ct"], p["shift"]) for p in pulses if p["shift"] is not None)
    ct, shift = [], []
    for c, s in got:
        # The fold's jump from delays to advances is not a curve: the line breaks there.
        if shift and abs(s - shift[-1]) > tau / 2:
            ct.append(np.nan)
            shift.append(np.nan)
        ct.append(c)
        shift.append(s)
    fig, ax = plt.subplots(figsize=(6.4, 4.0), dpi=100)
    ax.axhline(0, color="0.6", linewidth=0.8)
    ax.plot(ct, shift, "o-", color="tab:blue", markersize=4)
    ax.set_xlim(0, 24)
    ax.set_xticks(range(0, 25, 3))
    ax.set_xlabel("circadian time of the pulse's start (CT, h)")
    ax.set_ylabel("phase shift (h, advance > 0)")
    ax.set_title(f"{args.output}: {args.pulse_length:g} h pulses of level {args.pulse_level:g} after "
                 f"{args.entrain} LD 12:12 cycles, control \u03c4 = {tau:.3f} h\nreltol {args.reltol}, abstol {args.abstol}, max step {args.max_step} h",
                 fontsize=10)
    ax.grid(True, color="0.9")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def positive(kind):
    def check(text):
        try:
            v = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a positive number, not {text!r}")
        if not (v > 0) or not math.isfinite(v):
            raise argparse.ArgumentTypeError(f"expected a positive number, not {text!r}")
        return v
    return check


def positive_text(text):
    positive(float)(text)
    return text


def parse(argv, sweep):
    parser = tools.Parser(
        PROG, version_from=lambda: sweep.find_batch(None, quiet=True),
        description="A phase-response curve of BASE's clock to light pulses: writes prc.csv and prc.png "
                    "into --out.\nA run that fails leaves no --out directory (or leaves it as it was); an "
                    "interrupted one keeps the\nruns done in --out (summary.csv, with its \"# partial\" "
                    "line) and draws no curve.\nOptions: --name VALUE or --name=VALUE.\n\n" + DEFINITIONS,
        epilog=EXAMPLE)
    parser.add_argument("base", metavar="BASE", help="a run directory (its parameters and settings)")
    parser.add_argument("--output", default="MnPo", help="the required output whose peaks mark the phase "
                                                         "(default MnPo)")
    parser.add_argument("--entrain", metavar="N", type=positive(int), default=10,
                        help="12:12 light/dark cycles before the release (default 10)")
    parser.add_argument("--light-level", metavar="X", type=positive(float),
                        help="light level of the cycles (default: BASE's)")
    parser.add_argument("--pulses", metavar="M", type=positive(int), default=12, help="pulses (default 12)")
    parser.add_argument("--pulse-length", metavar="H", type=positive(float), default=1.0,
                        help="hours (default 1)")
    parser.add_argument("--pulse-level", metavar="X", type=positive(float), default=1.0,
                        help="light level of a pulse (default 1)")
    parser.add_argument("--after", metavar="K", type=positive(int), default=5,
                        help="free-running cycles after the latest pulse, plus one (default 5); the periods "
                             "are read over the last K-1")
    parser.add_argument("--jobs", metavar="N", type=positive(int), help="simdriver-batch's runs at once "
                                                                          "(default: every core)")
    parser.add_argument("--reltol", metavar="X", type=positive_text, default="0.01",
                        help="the integrator's relative tolerance (default 0.01, simdriver's)")
    parser.add_argument("--abstol", metavar="X", type=positive_text, default="0.001",
                        help="absolute tolerance (default 0.001)")
    parser.add_argument("--max-step", metavar="H", type=positive_text, default="1",
                        help="longest step in hours (default 1)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="run on this Dask scheduler's workers")
    where.add_argument("--local", metavar="N", type=positive(int), help="run on a local Dask cluster of N workers")
    parser.add_argument("--chunk", metavar="R", type=positive(int), help="runs per Dask task")
    parser.add_argument("--batch", metavar="PATH", help="simdriver-batch (default: beside this script, else PATH)")
    parser.add_argument("--out", metavar="DIR", default="prc", help="where prc.csv, prc.png and the runs' sweep "
                                                                     "and summary files go (default prc/)")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    return parser.parse_args(argv)


def main(argv=None):
    sweep = load_sweep_module()
    args = parse(argv, sweep)
    np, plt = import_plotting()
    staging = Staging(args.out)
    runner = None
    try:
        with tools.interrupts(on_second=staging.discard):
            try:
                runner = Runner(args, sweep)
                runner.on_second = staging.discard
                made = make_curve(args, runner, staging)
            except PartialRuns as e:
                with open(staging.path("summary.csv"), "x", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(e.summary)
                staging.publish()
                print(f"{PROG}: interrupted: {args.out} holds the runs done (summary.csv, partial); no curve",
                      file=sys.stderr)
                return 128 + e.signum
            finally:
                if runner is not None:
                    runner.close()
            draw(staging.path("prc.png"), np, plt, args, made["tau"], made["pulses"])
            staging.publish()
    except BaseException:
        staging.discard()
        raise
    tau, p, zt_p, pulses = made["tau"], made["p"], made["zt_p"], made["pulses"]
    print(f"tau {tau:.4f} h; control's last {args.output} peak at {p:.4f} h, ZT {zt_p:.4f} h")
    print("   CT    shift_h")
    for q in sorted(pulses, key=lambda q: q["ct"]):
        print(f"{q['ct']:6.2f}  " + ("   (none)" if q["shift"] is None else f"{q['shift']:+8.3f}"))
    print(f"wrote {os.path.join(args.out, 'prc.csv')} and {os.path.join(args.out, 'prc.png')}")
    missing = sum(q["shift"] is None for q in pulses)
    if missing:
        print(f"{PROG}: {missing} of {len(pulses)} pulsed runs gave no shift (failed, or no last peak)",
              file=sys.stderr)
        return 1
    return 0


def make_curve(args, runner, staging):
    """The control alone, then the pulsed runs and the control again, into the staging."""
    # The control alone, long enough for its free-running period, before the pulses can be placed.
    release = 24.0 * args.entrain
    guess = run_length_after(args, release + 2 * 24.0, 24.0) - release
    alone = rows_of_output(runner.summary(runs_text(args, [("control", None, guess)]),
                                          staging.path("control.csv")), args.output)
    tau0 = value(control_row(alone, "control run"), "period_free_h")
    if tau0 is None or tau0 <= 0:
        raise PrcError(f"the control's {args.output} has no free-running period in constant darkness")

    starts = [release + tau0 + i * tau0 / args.pulses for i in range(args.pulses)]
    extra = run_length_after(args, starts[-1], tau0) - release
    runs = [("control", None, extra)] + [(f"pulse{i + 1:02d}", s, extra) for i, s in enumerate(starts)]
    text = runner.summary(runs_text(args, runs), staging.path("sweep.csv"))
    with open(staging.path("summary.csv"), "x", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
    rows = rows_of_output(text, args.output)
    control = control_row(rows, "control run of the sweep")
    tau, p, zt_p = value(control, "period_free_h"), value(control, "last_peak_h"), value(control, "peak_zt_h")
    if tau is None or tau <= 0 or p is None or zt_p is None:
        raise PrcError(f"the control's {args.output} lacks a free-running period, a last peak or a peak in "
                       "the light/dark cycles")

    pulses = []
    for run_id, start, _ in runs[1:]:
        row = rows.get(run_id, {})
        last = value(row, "last_peak_h") if row.get("status") == "ok" else None
        pulses.append({"run": run_id, "start": start, "ct": circadian_time(start, p, zt_p, tau),
                       "shift": None if last is None else fold(p - last, tau), "row": row})
    write_prc_csv(staging.path("prc.csv"), args, tau0, tau, control, pulses)
    return {"tau": tau, "p": p, "zt_p": zt_p, "pulses": pulses}


if __name__ == "__main__":
    tools.main_wrapper(PROG, main)
