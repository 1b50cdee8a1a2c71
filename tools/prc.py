#!/usr/bin/python3
"""simdriver-prc: a phase-response curve of the model to light pulses, read at steady state.

Entrains BASE for N 12:12 light/dark cycles, releases it into constant darkness and gives one
light pulse per run at M times spread over one free-running cycle. Every number is the C++'s:
simdriver-batch --control compares each pulsed run with a kept control run and says whether
its rhythm has settled (shift_status), gives the shift, its last change and the CT of the
pulse. This tool only places the pulses, drives the runs (continuing the unsettled ones) and
draws the curve, with the light iPRC of the control's limit cycle (simdriver-cycle) times the
pulse's dose beside it: the curve that weaker and shorter pulses approach.
"""

import argparse
import csv
import io
import os
import sys

_here = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [os.path.join(_here, os.pardir, "share", "simdriver", "python"), _here]
from simdriver_tools import cli, cluster, files, programs, tables  # noqa: E402

PROG = "simdriver-prc"
# The shift's largest error on the reference set's 12-pulse curve against 1e-11 / 1e-13, at
# the defaults (measured with this tool; README, "Phase-response curves").
MEASURED_ERROR = "0.025 h"
# --after auto: a run not settled is read again after twice as many cycles, from this many.
FIRST_AFTER = 5
MAX_AFTER = 40

DEFINITIONS = """\
The runs: BASE's .vals, then cycle_period=24, light_duration=12, phase_offset=0,
switch_time=24N (release), constant_light_length=0, pulse_start, pulse_end,
pulse_level and extra_dark_time (and light_level with --light-level). A control run
without a pulse, alone, gives the free-running period tau0 (period_free_h of
--output) that places the M pulses at 24N + F*tau0 + i*tau0/M, i = 0..M-1 (F =
--free-cycles, the free-running cycles of darkness before the first). A second
control, kept in DIR/control, lasts until (--max-after + 1) * tau0 after the latest
pulse; each pulsed run until (K + 1) * tau0 after its own pulse, K = --after.
simdriver-batch --control DIR/control gives per run: the CT of its pulse,
24 (t - the control's last lights-on) / tau mod 24 (CT 0 the subjective dawn, tau
the control's period_free_h); its shift per cycle after the pulse, the control's
peak minus its nearest, folded into (-tau/2, tau/2] (advances positive); and
settled when the last two shifts agree within --settle and its last two periods
lie within --settle of tau. With --after auto a run not settled is run again
after 5, 10, 20, ... cycles up to --max-after; one that never settles has status
unsettled, with its last two shifts and no shift_h.
The light iPRC Z(theta) (hours of advance per unit light-hour, theta hours after the
marker's maximum) is simdriver-cycle --marker OUTPUT's on the kept control, in cycle/.
Times the dose (level x length), it is drawn at the CT of the start of a pulse whose
middle falls at theta: the control's last_peak_ct_h + 24 theta / tau_cycle - 12
length / tau (iprc_curve.csv), the first-order shift of a pulse that weak.
"""

EXAMPLE = f"""\
examples:
  simdriver-prc --out prc-entrained examples/entrained
  simdriver-prc --pulses 24 --reltol 1e-6 --abstol 1e-8 --out prc-tight examples/entrained
  simdriver-prc --local 8 examples/entrained          # the pulsed runs on a local Dask cluster

The default tolerances, 1e-4 / 1e-6, give the reference set's 12-pulse curve within
{MEASURED_ERROR} of 1e-11 / 1e-13.
"""

SCHEDULE = ["cycle_period", "light_duration", "phase_offset", "switch_time", "constant_light_length"]
PULSE = ["pulse_start", "pulse_end", "pulse_level", "extra_dark_time"]


class PartialRuns(Exception):
    """An interrupt stopped the runs: what was done, to keep."""

    def __init__(self, summary, signum):
        super().__init__(f"interrupted by signal {signum}")
        self.summary, self.signum = summary, signum


# --- The experiment's design: where the pulses go and how long each run lasts ---------------

def pulse_starts(release, tau0, pulses, free_cycles=1):
    """`free_cycles` free-running cycles after the release, M pulses evenly over the next cycle."""
    return [release + free_cycles * tau0 + i * tau0 / pulses for i in range(pulses)]


def after_steps(after, max_after):
    """The free-running cycles after its pulse at which a run is read: K alone, or with
    auto 5, 10, 20, ... up to and ending at --max-after."""
    if after != "auto":
        return [after]
    steps, k = [], min(FIRST_AFTER, max_after)
    while k < max_after:
        steps.append(k)
        k *= 2
    return steps + [max_after]


def dark_after_release(release, pulse_end, cycles, tau0):
    """extra_dark_time for a run that lasts `cycles` + 1 cycles of tau0 past its pulse's end."""
    return pulse_end + (cycles + 1) * tau0 - release


def sweep_text(args, runs):
    """A sweep file of (run, pulse start or None, extra_dark_time) rows."""
    columns = SCHEDULE + (["light_level"] if args.light_level is not None else []) + PULSE
    lines = [",".join(["run", *columns])]
    for run_id, start, extra in runs:
        cells = {"cycle_period": 24.0, "light_duration": 12.0, "phase_offset": 0.0,
                 "switch_time": 24.0 * args.entrain, "constant_light_length": 0.0,
                 "light_level": args.light_level, "extra_dark_time": extra,
                 "pulse_start": 0.0 if start is None else start,
                 "pulse_end": 0.0 if start is None else start + args.pulse_length,
                 "pulse_level": 0.0 if start is None else args.pulse_level}
        lines.append(",".join([run_id, *(repr(float(cells[c])) for c in columns)]))
    return "\n".join(lines) + "\n"


def curve_segments(points, tau):
    """(CT, shift) points in CT order, cut where the shift jumps by more than half a period,
    the fold from delays to advances, which is no part of the curve."""
    segments = []
    for ct, shift in sorted(points):
        if not segments or abs(shift - segments[-1][-1][1]) > tau / 2:
            segments.append([])
        segments[-1].append((ct, shift))
    return segments


# --- Running the batch ----------------------------------------------------------------------

class Runner:
    """Runs sweep files through simdriver-batch here, or the pulsed runs through the cluster."""

    def __init__(self, args, where):
        # The batch runs in the staging directory `where` and names its files, the kept control
        # among them, as they stand there, so that what it writes holds once they are published.
        self.args, self.where = args, where
        self.base = os.path.abspath(args.base)
        self.batch = programs.find_program("simdriver-batch", args.batch, "--batch")
        self.options = ["--reltol", args.reltol, "--abstol", args.abstol, "--max-step", args.max_step]
        self.cluster = None
        self.on_second = lambda: None
        if args.scheduler or args.local:
            self.cluster = cluster.Cluster(args.scheduler, args.local, prog=PROG).__enter__()

    def close(self):
        if self.cluster is not None:
            self.cluster.__exit__(None, None, None)

    def here(self, name, *options):
        """The batch on the staging's sweep file `name`, here; its summary as text."""
        cmd = [os.path.abspath(self.batch), *self.options, *options, self.base, name]
        if self.args.jobs:
            cmd[1:1] = ["--jobs", str(self.args.jobs)]
        if self.args.quiet:
            cmd.insert(1, "--quiet")
        out, status, signum = programs.run_keeping_work(cmd, self.on_second, cwd=self.where)
        text = out.decode("utf-8", "surrogateescape")
        if signum:
            raise PartialRuns(text, signum)
        if status not in (0, 1):
            raise cli.ToolError(f"{self.batch} exited {status} on {name}", 2)
        return text

    def against(self, name, control):
        """The runs of the staging's sweep file `name` against the kept control run `control` there."""
        settle = ["--settle", self.args.settle]
        if self.cluster is None:
            return self.here(name, "--control", control, *settle)
        on_worker = self.args.batch or (self.batch if self.args.scheduler is None else "simdriver-batch")
        with open(os.path.join(self.where, name), "rb") as f:
            runs = f.read()
        result = cluster.summary_on_cluster(self.cluster, on_worker, self.base, runs, self.options + settle,
                                            self.args.chunk, self.args.quiet, PROG,
                                            control=(control, files.directory_files(os.path.join(self.where, control))))
        text = result.summary.decode("utf-8", "surrogateescape")
        if result.signum:
            raise PartialRuns(text + f"# partial: {result.done} of {result.runs} runs\n", result.signum)
        return text


def marker_rows(text, output):
    """{run: row} of a summary's rows for the marker `output`."""
    rows = tables.rows(text)
    chosen = {r["run"]: r for r in rows if r["output"] == output}
    if rows and not chosen:
        outputs = ", ".join(dict.fromkeys(r["output"] for r in rows))
        raise cli.ToolError(f"--output {output} is not a required output of the base (its .ops); it requires "
                            f"{outputs}", 2)
    return chosen


def control_row(rows, what):
    row = rows.get("control")
    if row is None or row["status"] != "ok":
        raise cli.ToolError(f"the {what} failed: {row['message'] if row else 'no row'}")
    if tables.number(row["period_free_h"]) is None:
        raise cli.ToolError(f"the {what}'s {row['output']} has no free-running period in constant darkness")
    return row


# --- The curve --------------------------------------------------------------------------------

def light_iprc(args, staging):
    """simdriver-cycle on the kept control, into the staging's cycle/: (the free limit cycle's
    period, the rows of its iprc.csv); None with a warning when it cannot give them (the output
    is no state, no limit cycle), or the signal that stopped it."""
    cycle = programs.find_program("simdriver-cycle", quiet=True)
    if cycle is None:
        print(f"{PROG}: warning: no simdriver-cycle beside this tool or on PATH; the light iPRC is not drawn",
              file=sys.stderr)
        return None
    cmd = [cycle, "--marker", args.output, "--out", "cycle", "control"]
    _, status, signum = programs.run_keeping_work(cmd, staging.discard, cwd=staging.dir)
    if signum:
        return signum
    there = os.path.join("cycle", "{}")
    free = [r for r in tables.read_rows(staging.path(there.format("cycle.csv")), missing_ok=True)
            if r["condition"] == "free" and r["status"] == "limit_cycle"]
    rows = [r for r in tables.read_rows(staging.path(there.format("iprc.csv")), missing_ok=True)
            if r["condition"] == "free"]
    if status != 0 or not free or not rows:
        print(f"{PROG}: warning: the light iPRC is not drawn: simdriver-cycle on the control "
              + (f"exited {status}" if status else "found no limit cycle"), file=sys.stderr)
        return None
    return tables.number(free[0]["period_h"]), rows


def iprc_curve(cycle_tau, rows, control, pulse_length, pulse_level):
    """(CT of a pulse's start, the light iPRC x the dose at the pulse's middle) per phase of the
    iPRC, sorted by CT: the iPRC's phase 0, the marker's maximum, put at the control's own last
    maximum (last_peak_ct_h), whose CT the pulses' CT shares."""
    tau = tables.number(control["period_free_h"])
    peak_ct = tables.number(control["last_peak_ct_h"])
    points = []
    for r in rows:
        ct = (peak_ct + 24 * tables.number(r["phase_h"]) / cycle_tau - 12 * pulse_length / tau) % 24
        points.append((ct, tables.number(r["light"]) * pulse_level * pulse_length))
    return sorted(points)

def make_curve(args, runner, staging):
    """The controls, then the pulsed runs read at steady state, into the staging."""
    release = 24.0 * args.entrain
    steps = after_steps(args.after, args.max_after)
    # The control alone, long enough for its free-running period, before the pulses can be placed.
    staging.write("placement.csv", sweep_text(args, [("control", None, dark_after_release(
        release, release + 2 * 24 + args.pulse_length, FIRST_AFTER, 24.0))]))
    tau0 = float(control_row(marker_rows(runner.here("placement.csv"), args.output),
                             "control run")["period_free_h"])
    starts = pulse_starts(release, tau0, args.pulses, args.free_cycles)
    # The kept control lasts as long as the longest pulsed run can.
    staging.write("control.csv", sweep_text(args, [("control", None, dark_after_release(
        release, starts[-1] + args.pulse_length, steps[-1], tau0))]))
    control_text = runner.here("control.csv", "--keep", ".")
    staging.write("control_summary.csv", control_text)
    control = control_row(marker_rows(control_text, args.output), "kept control run")

    pulses = [{"run": f"pulse{i + 1:02d}", "start": s} for i, s in enumerate(starts)]
    head, records = None, {}
    left = pulses
    for k, cycles in enumerate(steps):
        runs = [(p["run"], p["start"], dark_after_release(release, p["start"] + args.pulse_length, cycles, tau0))
                for p in left]
        for p, run in zip(left, runs):
            p["extra"], p["cycles_asked"] = run[2], cycles
        name = f"sweep_after{cycles}.csv"
        staging.write(name, sweep_text(args, runs))
        try:
            text = runner.against(name, "control")
        except PartialRuns as e:
            # Each run's latest reading: this step's where it finished, else the one before.
            head = head or tables.preamble_and_header(e.summary)
            raise PartialRuns(joined(head, pulses, merge(records, e.summary)) + last_partial(e.summary), e.signum)
        head = head or tables.preamble_and_header(text)
        records = merge(records, text)
        rows = marker_rows(text, args.output)
        for p in left:
            p["row"] = rows.get(p["run"], {})
        left = [p for p in left if p["row"].get("shift_status") == "unsettled"]
        if not left:
            break
    staging.write("summary.csv", joined(head, pulses, records))
    # The sweep file of every run as last read, so that the batch makes summary.csv again.
    staging.write("sweep.csv", sweep_text(args, [(p["run"], p["start"], p["extra"]) for p in pulses]))
    write_prc_csv(staging, args, tau0, control, pulses)
    got = light_iprc(args, staging) if args.iprc else None
    if isinstance(got, int):
        raise PartialRuns(joined(head, pulses, records), got)
    curve = iprc_curve(*got, control, args.pulse_length, args.pulse_level) if got else None
    if curve:
        staging.write("iprc_curve.csv", (
            f"# the light iPRC of the control's limit cycle (cycle/iprc.csv, simdriver-cycle --marker {args.output}) "
            f"times the dose {args.pulse_level:g} x {args.pulse_length:g} light-hours: the first-order shift of a "
            "pulse whose middle falls at its phase; pulse_ct_h = the control's last_peak_ct_h + 24 phase_h / "
            "tau_cycle - 12 pulse_length / tau, the CT of that pulse's start as prc.csv gives it\n"
            "pulse_ct_h,iprc_shift_h\n") + "".join(f"{ct!r},{shift!r}\n" for ct, shift in curve))
    return {"tau": tables.number(control["period_free_h"]), "control": control, "pulses": pulses, "iprc": curve}


def merge(records, text):
    """{run: its records}: those of `text` replace a run's earlier ones."""
    merged = dict(records)
    fresh = {}
    for run_id, record in tables.records(text)[1:]:
        fresh[run_id] = fresh.get(run_id, "") + record
    merged.update(fresh)
    return merged


def joined(head, pulses, records):
    return (head or "") + "".join(records.get(p["run"], "") for p in pulses)


def last_partial(text):
    partial = [line for line in text.splitlines(keepends=True) if line.startswith("# partial:")]
    return partial[-1] if partial else ""


def status_of(row):
    if not row:
        return "missing"
    return "failed" if row.get("status") != "ok" else row.get("shift_status") or "none"


def write_prc_csv(staging, args, tau0, control, pulses):
    g = control.get
    lines = [
        f"# {PROG}: output {args.output}, base {args.base}; {args.entrain} LD 12:12 cycles, release at "
        f"{24.0 * args.entrain:g} h; {args.pulses} pulses from {args.free_cycles} free-running cycle(s) after it, of {args.pulse_length:g} h at level {args.pulse_level:g}; "
        f"reltol {args.reltol}, abstol {args.abstol}, max step {args.max_step} h; --after {args.after}, "
        f"--max-after {args.max_after}, --settle {args.settle} h\n",
        f"# pulses placed with tau0 = {tau0!r} h (period_free_h of the control run alone, placement.csv); the "
        f"kept control (control/, control_summary.csv): tau = {g('period_free_h')} h (period_free_h), last "
        f"lights-on {g('last_lights_on_h')} h, last peak {g('last_peak_h')} h\n",
        "# every number is simdriver-batch --control's (summary.csv): pulse_ct_h = 24 (pulse_start_h - the last "
        "lights-on) / tau mod 24, CT 0 = subjective dawn; shift_h = the control's peak minus the run's nearest, "
        "folded into (-tau/2, tau/2], advances positive, at the last of `cycles` cycles after the pulse, given "
        "only when settled (shift_change_h, the last change, within --settle, and the run's last two periods "
        "within --settle of tau); unsettled: last_shift_h and previous_shift_h, and the reason\n",
    ]
    columns = ["run", "pulse_start_h", "pulse_end_h", "pulse_ct_h", "status", "shift_h", "cycles", "shift_change_h",
               "last_shift_h", "previous_shift_h", "last_peak_h", "period_free_h", "reason"]
    out = [",".join(columns) + "\n"]
    out.append(csv_line(["control", "", "", "", g("status"), "", "", "", "", "", g("last_peak_h"),
                         g("period_free_h"), ""]))
    for p in pulses:
        r = p["row"]
        out.append(csv_line([p["run"], repr(p["start"]), repr(p["start"] + args.pulse_length), r.get("pulse_ct_h", ""),
                             status_of(r), r.get("shift_h", ""), r.get("shift_cycles", ""),
                             r.get("shift_change_h", ""), r.get("last_shift_h", ""), r.get("previous_shift_h", ""),
                             r.get("last_peak_h", ""), r.get("period_free_h", ""),
                             r.get("shift_reason", "") if r.get("status") == "ok" else r.get("message", "")]))
    staging.write("prc.csv", "".join(lines + out))


def csv_line(cells):
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerow(cells)
    return text.getvalue()


def draw(path, plt, args, tau, pulses, iprc=None):
    settled = [(tables.number(p["row"].get("pulse_ct_h")), tables.number(p["row"].get("shift_h")))
               for p in pulses if status_of(p["row"]) == "settled"]
    unsettled = [(tables.number(p["row"].get("pulse_ct_h")), tables.number(p["row"].get("last_shift_h")))
                 for p in pulses if status_of(p["row"]) == "unsettled"
                 and tables.number(p["row"].get("pulse_ct_h")) is not None]
    fig, ax = plt.subplots(figsize=(6.4, 4.0), dpi=100)
    ax.axhline(0, color="0.6", linewidth=0.8)
    if iprc:
        ax.plot([c for c, _ in iprc], [s for _, s in iprc], "--", color="tab:gray", linewidth=1.2,
                label=f"light iPRC \u00d7 dose ({args.pulse_level:g} \u00d7 {args.pulse_length:g} h): weak pulses' limit")
    for k, segment in enumerate(curve_segments(settled, tau)):
        ax.plot([c for c, _ in segment], [s for _, s in segment], "o-", color="tab:blue", markersize=4,
                label="settled" if k == 0 else None)
    if unsettled:
        ax.plot([c for c, _ in unsettled], [s for _, s in unsettled], "o", mfc="none", color="tab:red",
                markersize=5, label=f"unsettled after {args.max_after if args.after == 'auto' else args.after} "
                                    "cycles: last shift")
    if unsettled or iprc:
        ax.legend(fontsize=8)
    shown = [abs(s) for _, s in settled + unsettled if s is not None]
    if iprc and shown and max(abs(s) for _, s in iprc) > 3 * max(shown):
        # A strong pulse's shifts are far from the weak pulses' limit: the curve keeps its scale.
        ax.set_ylim(-1.5 * max(shown), 1.5 * max(shown))
    ax.set_xlim(0, 24)
    ax.set_xticks(range(0, 25, 3))
    ax.set_xlabel("circadian time of the pulse's start (CT, h)")
    ax.set_ylabel("phase shift (h, advance > 0)")
    ax.set_title(f"{args.output}: {args.pulse_length:g} h pulses of level {args.pulse_level:g} after "
                 f"{args.entrain} LD 12:12 cycles, control \u03c4 = {tau:.3f} h\nreltol {args.reltol}, abstol "
                 f"{args.abstol}, max step {args.max_step} h; read at steady state (within {args.settle} h)",
                 fontsize=10)
    ax.grid(True, color="0.9")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def after_option(text):
    return "auto" if text == "auto" else cli.positive(int)(text)


def settle_option(text):
    value = tables.number(text)
    if value is None or not (value >= 0) or value == float("inf"):
        raise argparse.ArgumentTypeError(f"expected a number of at least 0, not {text!r}")
    return text


def parse(argv):
    parser = cli.Parser(
        PROG, version_from=lambda: programs.find_program("simdriver-batch", quiet=True),
        description="A phase-response curve of BASE's clock to light pulses, read at steady state: writes "
                    "prc.csv and prc.png\ninto --out. A run that fails leaves no --out directory (or leaves it "
                    "as it was); an\ninterrupted one keeps the runs done in --out (summary.csv, with its "
                    "\"# partial\" line) and draws\nno curve. Exit 1 when a pulse has no settled shift. Options: "
                    "--name VALUE or --name=VALUE.\n\n" + DEFINITIONS,
        epilog=EXAMPLE)
    parser.add_argument("base", metavar="BASE", help="a run directory (its parameters and settings)")
    parser.add_argument("--output", default="MnPo", help="the required output whose peaks mark the phase "
                                                         "(default MnPo)")
    parser.add_argument("--entrain", metavar="N", type=cli.positive(int), default=10,
                        help="12:12 light/dark cycles before the release (default 10)")
    parser.add_argument("--light-level", metavar="X", type=cli.positive(float),
                        help="light level of the cycles (default: BASE's)")
    parser.add_argument("--pulses", metavar="M", type=cli.positive(int), default=12, help="pulses (default 12)")
    parser.add_argument("--free-cycles", metavar="F", type=cli.positive(int), default=1,
                        help="free-running cycles in darkness before the first pulse (default 1); the clock "
                             "relaxes to its limit cycle over a few, and only there do weak pulses approach "
                             "the light iPRC")
    parser.add_argument("--pulse-length", metavar="H", type=cli.positive(float), default=1.0,
                        help="hours (default 1)")
    parser.add_argument("--pulse-level", metavar="X", type=cli.positive(float), default=1.0,
                        help="light level of a pulse (default 1)")
    parser.add_argument("--after", metavar="K", type=after_option, default="auto",
                        help="read each shift K free-running cycles after its pulse; auto (default): after "
                             f"{FIRST_AFTER}, and again after twice as many until it has settled or --max-after")
    parser.add_argument("--max-after", metavar="K", type=cli.positive(int), default=MAX_AFTER,
                        help=f"with --after auto, the most cycles after a pulse (default {MAX_AFTER})")
    parser.add_argument("--settle", metavar="H", type=settle_option, default="0.01",
                        help="settled: the last two shifts, and the last two periods and tau, within H hours "
                             "(default 0.01)")
    parser.add_argument("--no-iprc", dest="iprc", action="store_false",
                        help="no light iPRC (simdriver-cycle on the control, cycle/, iprc_curve.csv) beside the curve")
    parser.add_argument("--jobs", metavar="N", type=cli.positive(int), help="simdriver-batch's runs at once "
                                                                            "(default: every core)")
    parser.add_argument("--reltol", metavar="X", type=cli.positive_text, default="1e-4",
                        help=f"the integrator's relative tolerance (default 1e-4: shifts within {MEASURED_ERROR} "
                             "of 1e-11 / 1e-13 on the reference set)")
    parser.add_argument("--abstol", metavar="X", type=cli.positive_text, default="1e-6",
                        help="absolute tolerance (default 1e-6)")
    parser.add_argument("--max-step", metavar="H", type=cli.positive_text, default="1",
                        help="longest step in hours (default 1)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="run the pulsed runs on this Dask "
                                                                      "scheduler's workers")
    where.add_argument("--local", metavar="N", type=cli.positive(int), help="run them on a local Dask cluster of "
                                                                            "N workers")
    parser.add_argument("--chunk", metavar="R", type=cli.positive(int), help="runs per Dask task")
    parser.add_argument("--batch", metavar="PATH", help="simdriver-batch (default: beside this script, else PATH)")
    parser.add_argument("--out", metavar="DIR", default="prc", help="where prc.csv, prc.png, the runs' sweep and "
                                                                     "summary files and the control go "
                                                                     "(default prc/)")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse(argv)
    np, plt = cli.plotting()
    staging = files.Staging(args.out)
    runner = None
    try:
        dropped = f"the runs in flight and the curve; {args.out} is as it was"
        with cli.interrupts(PROG, dropped, on_second=staging.discard):
            try:
                runner = Runner(args, staging.dir)
                runner.on_second = staging.discard
                made = make_curve(args, runner, staging)
            except PartialRuns as e:
                with open(staging.path("summary.csv"), "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(e.summary)
                staging.publish()
                print(f"{PROG}: interrupted: {args.out} holds the runs done (summary.csv, partial); no curve",
                      file=sys.stderr)
                return 128 + e.signum
            finally:
                if runner is not None:
                    runner.close()
            draw(staging.path("prc.png"), plt, args, made["tau"], made["pulses"], made["iprc"])
            staging.publish()
    except BaseException:
        staging.discard()
        raise
    return report(args, made)


def report(args, made):
    control, pulses = made["control"], made["pulses"]
    print(f"tau {made['tau']:.4f} h (the kept control's {args.output}); last lights-on "
          f"{control['last_lights_on_h']} h")
    print("  pulse     CT   shift_h  cycles  status")
    for p in pulses:
        r, status = p["row"], status_of(p["row"])
        ct = tables.number(r.get("pulse_ct_h"))
        if status == "settled":
            shift_text = f"{tables.number(r['shift_h']):+8.3f}"
        elif status == "unsettled":
            shift_text = (f"(last {tables.number(r['last_shift_h']):+.3f}" +
                          ("" if not r.get("previous_shift_h") else f", {tables.number(r['previous_shift_h']):+.3f}")
                          + ")")
        else:
            shift_text = "-"
        print(f"{p['run']:>7}  {'-' if ct is None else f'{ct:5.2f}':>5}  {shift_text:>8}  "
              f"{r.get('shift_cycles', '-'):>6}  {status}")
    print(f"wrote {os.path.join(args.out, 'prc.csv')} and {os.path.join(args.out, 'prc.png')}")
    missing = [p for p in pulses if status_of(p["row"]) != "settled"]
    if missing:
        kinds = ", ".join(f"{n} {s}" for s, n in sorted(
            {status_of(p["row"]): sum(status_of(q["row"]) == status_of(p["row"]) for q in missing)
             for p in missing}.items()))
        print(f"{PROG}: {len(missing)} of {len(pulses)} pulsed runs have no settled shift ({kinds}); see "
              f"prc.csv's status and reason", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    cli.main_wrapper(PROG, main)
