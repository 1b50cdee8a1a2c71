#!/usr/bin/python3
"""simdriver-report: the report of one finished simdriver run, a table per required output,
a picture and the recorded values as one CSV table.

Every number it states about the clock comes from simdriver-summary, which it runs on the
run directory: main peaks with refined times, ZT within the light/dark cycles and CT in the
constant conditions (peaks.csv), periods per section (sections.csv), amplitude and the
light/dark integrals per hour (summary.csv, phases.csv), the schedule as spans of one light
(schedule.csv: what is dark, the pulse, the perturbation window) and settings (settings.txt)
and, with --control, the phase shift against a control run (shifts.csv). The run's files, their
outputs' units and descriptions come from simdriver-summary --describe. The traces and the
light bars are drawn from the run's own Time, LD and value files, which are only read.
"""

import csv
import fcntl
import io
import math
import os
import subprocess
import sys
import tempfile

_here = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [os.path.join(_here, os.pardir, "share", "simdriver", "python"), _here]
from simdriver_tools import cli, files, programs, tables  # noqa: E402
from simdriver_tools.progress import Progress  # noqa: E402

TOOL = "simdriver-report"
DEBIAN_PYTHON = "/usr/bin/python3"
# Longer runs get an actogram in place of their traces, which would be too dense to read.
ACTOGRAM_AFTER_DAYS = 20
SUMMARY_FILES = ("summary.csv", "peaks.csv", "sections.csv", "phases.csv", "schedule.csv", "settings.txt")
SHIFTS_FILE = "shifts.csv"
PACKAGES = (("numpy", "python3-numpy"), ("matplotlib", "python3-matplotlib"))

EXAMPLES = """\
examples:
  simdriver-report build/run-entrained
  simdriver-report myrun --out /tmp/myrun-report/report.png --actogram McPo
  simdriver-report pulsed --control control

Writes into RUN_DIR (or beside --out): report.png, results.csv (a header of names, time,
light and the required outputs, then the run's settings as "# key = value" lines, then the
values), and simdriver-summary's summary.csv, peaks.csv, sections.csv, phases.csv,
schedule.csv, settings.txt (and shifts.csv with --control).
"""


class Failure(cli.ToolError):
    """A problem the report states in one line and exits with."""


def load_packages():
    """numpy and matplotlib, else one line naming the Debian packages. An interpreter other
    than Debian's (a venv, pyenv) that lacks them hands the run over to Debian's python3,
    which has them once the packages are installed."""
    missing = []
    for module, package in PACKAGES:
        try:
            __import__(module)
        except ImportError:
            missing.append(package)
    if not missing:
        return
    if (sys.executable != DEBIAN_PYTHON and os.path.isfile(DEBIAN_PYTHON)
            and not os.environ.get("SIMDRIVER_REPORT_REEXEC")):
        os.environ["SIMDRIVER_REPORT_REEXEC"] = "1"
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    raise Failure(f"this python3 ({sys.executable}) lacks {' and '.join(m for m, p in PACKAGES if p in missing)};"
                  f" install the Debian package{'s' if len(missing) > 1 else ''}: apt-get install {' '.join(missing)}")


# --- Reading what the program and simdriver-summary wrote ----------------------------------

def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line for line in f.read().splitlines() if line.strip()]


number = tables.number


def read_table(path):
    return tables.read_rows(path, missing_ok=True)


def numbers(texts):
    """The lines of a result file as an array of numbers, C's spellings of nan and inf included."""
    import numpy as np
    try:
        return np.asarray(texts, dtype=str).astype(float)
    except ValueError:
        return np.array([number(t) for t in texts], dtype=float)


# The axis label for each unit simdriver-summary --describe states.
AXIS_LABEL = {"amount/h": "rate (amount per h)", "fraction": "fraction (0 to 1)", "amount": "amount"}


class Summary:
    """What simdriver-summary wrote for one run, and the run's own traces."""

    def __init__(self, run_dir, summary_dir, described):
        import numpy as np

        self.run_dir = run_dir
        self.rows = read_table(os.path.join(summary_dir, "summary.csv"))
        self.peaks = read_table(os.path.join(summary_dir, "peaks.csv"))
        self.sections = read_table(os.path.join(summary_dir, "sections.csv"))
        self.phases = read_table(os.path.join(summary_dir, "phases.csv"))
        self.schedule = read_table(os.path.join(summary_dir, "schedule.csv"))
        self.shifts = read_table(os.path.join(summary_dir, SHIFTS_FILE))
        with open(os.path.join(summary_dir, "settings.txt"), encoding="utf-8", errors="replace") as f:
            self.settings = tables.settings(f.read())
        self.setting = dict(self.settings)
        # What made the result files, as the run's record states it, and what the summary
        # warns of: inputs changed since, or no record at all.
        self.made_by = self.setting.get("made_by", "unknown")
        self.warnings = [v for k, v in self.settings if k == "warning"]
        self.outputs = [r["output"] for r in self.rows]
        # The run's files as the program names them: per output its values file, unit and
        # description; the times, the light levels and the integrals.
        self.files = [r["file"] for r in described]
        by_kind = {}
        for r in described:
            by_kind.setdefault(r["kind"], {})[r["name"]] = r
        values = by_kind.get("values", {})
        self.description = {o: values[o]["description"] for o in self.outputs}
        self.unit = {o: values[o]["unit"] for o in self.outputs}
        self.states = list(by_kind.get("integrated_light", {}))

        self.time_text = read_lines(os.path.join(run_dir, by_kind["time"][""]["file"]))
        self.light_text = read_lines(os.path.join(run_dir, by_kind["light"][""]["file"]))
        self.value_text = {o: read_lines(os.path.join(run_dir, values[o]["file"])) for o in self.outputs}
        self.time = numbers(self.time_text)
        self.light = numbers(self.light_text)
        self.values = {o: numbers(t) for o, t in self.value_text.items()}
        self.rows_by_output = {r["output"]: r for r in self.rows}
        self.turns_of = {}
        for r in self.peaks:
            self.turns_of.setdefault((r["output"], r["kind"]), []).append(r)

        on = self.setting.get("lights_on_h", "none")
        self.lights_on = [] if on == "none" else [float(x) for x in on.split()]
        self.run_length = number(self.setting.get("run_length_h", "")) or (
            float(self.time[-1]) if len(self.time) else 0.0)
        self.status = {r["output"]: (r["status"], r["message"]) for r in self.rows}

    def cell(self, output, column):
        r = self.rows_by_output.get(output)
        return None if r is None else number(r.get(column, ""))

    def turns(self, output, kind):
        return self.turns_of.get((output, kind), [])

    def section_periods(self, output):
        """[(section kind, period)] of the output's sections that have a period, as sections.csv
        states them."""
        return [(f"{r['kind']}{' perturbed' if r['perturbed'] == 'yes' else ''} {number(r['start_h']):g}-"
                 f"{number(r['end_h']):g} h", number(r["period_h"]))
                for r in self.sections if r["output"] == output and number(r["period_h"]) is not None]

    def last_ct(self, output):
        """The CT of the last main peak in the constant conditions, and its time."""
        with_ct = [r for r in self.turns(output, "peak") if number(r["ct_h"]) is not None]
        return (number(with_ct[-1]["ct_h"]), number(with_ct[-1]["time_h"])) if with_ct else (None, None)

    def dark_spans(self):
        """[start, end) of the scheduled darkness, from schedule.csv."""
        return tables.spans(self.schedule, "dark")

    def perturbation_spans(self):
        return tables.spans(self.schedule, "perturbed")


# --- The printed tables ---------------------------------------------------------------------

def fixed(v, digits=2, sign=False):
    if v is None:
        return "-"
    if math.isnan(v):
        return "nan"
    return f"{v:+.{digits}f}" if sign else f"{v:.{digits}f}"


def general(v):
    if v is None:
        return "-"
    return f"{v:.4g}"


def print_table(header, rows, out, text_last=False):
    """Numbers right-aligned; the row label, and a last column of text, left-aligned."""
    widths = [max(len(header[i]), *(len(r[i]) for r in rows)) if rows else len(header[i])
              for i in range(len(header))]
    left = {0, len(header) - 1} if text_last else {0}
    line = lambda cells: "  ".join(c.ljust(w) if i in left else c.rjust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths))).rstrip()
    print(line(header), file=out)
    print("  ".join("-" * w for w in widths), file=out)
    for r in rows:
        print(line(r), file=out)


def lights_on_text(s):
    if not s.lights_on:
        return "none (no light/dark cycles; a light pulse is never a lights-on)"
    listed = ", ".join(f"{t:g}" for t in s.lights_on) if len(s.lights_on) <= 4 else \
        f"{s.lights_on[0]:g}, {s.lights_on[1]:g}, ..., {s.lights_on[-1]:g}"
    return f"{len(s.lights_on)} ({listed} h), from the cycle schedule; a light pulse is never a lights-on"


def schedule_lines(s):
    """The run's schedule as settings.txt states it."""
    g = s.setting.get
    lines = [f"light/dark cycles: {g('light_dark_cycles', '?')}"]
    rest = []
    if "constant_light" in s.setting:
        rest.append(f"constant light: {g('constant_light')}")
    if "darkness_from_h" in s.setting:
        rest.append(f"darkness from {g('darkness_from_h')} h")
    rest.append(f"pulse: {g('pulse', '?')}")
    rest.append(f"perturbation: {g('perturbation', '?')}")
    lines.append("; ".join(rest))
    return lines


def print_report(s, summary, control, out):
    days = s.run_length / 24
    print(f"run {os.path.abspath(s.run_dir)}: {s.run_length:g} h ({days:.3g} days), {len(s.time_text)} recorded steps", file=out)
    for line in schedule_lines(s):
        print("  " + line, file=out)
    print(f"  lights-on: {lights_on_text(s)}", file=out)
    print(f"  tolerances: {s.setting.get('tolerances', '?')}", file=out)
    print(f"  made by: {s.made_by}", file=out)
    for w in s.warnings:
        print(f"  warning: {w}", file=out)
    print(f"  analysis: {summary}", file=out)
    set_count = sum(1 for k, _ in s.settings if k.startswith("set "))
    print(f"  settings: {set_count} names set by the run (listed in results.csv's # lines)", file=out)
    failed = [(o, m) for o, (st, m) in s.status.items() if st != "ok"]
    if failed:
        print(f"  summary: failed: {failed[0][1]}", file=out)

    print("", file=out)
    header = ["output", "unit", "peaks", "period_h", "sd_h", "LD_period_h", "free_period_h",
              "last_peak_h", "ZT_h", "CT_h", "amplitude", "mean", "min", "max"]
    rows = []
    for o in s.outputs:
        c = lambda col: s.cell(o, col)
        ct, _ = s.last_ct(o)
        peaks = c("peaks")
        rows.append([o, s.unit[o], "-" if peaks is None else f"{peaks:.0f}", fixed(c("period_h"), 3),
                     fixed(c("period_sd_h")), fixed(c("period_ld_h"), 3), fixed(c("period_free_h"), 3),
                     fixed(c("last_peak_h")), fixed(c("peak_zt_h")), fixed(ct), general(c("amplitude")),
                     general(c("mean")), general(c("min")), general(c("max"))])
    print_table(header, rows, out)
    print("\nMain peaks (simdriver-summary, times refined by a parabola through the three rows around each).\n"
          "period_h ± sd_h: mean of the last peak-to-peak intervals within one section, the run's last\n"
          "that is no light pulse; LD_period_h within the last light/dark-cycle section; free_period_h in\n"
          "the last of constant light or darkness (every section's: sections.csv, and the panels' titles).\n"
          "ZT_h: the last peak within the cycles, hours after the lights-on before it. CT_h: the last\n"
          "peak in the constant conditions, 24 (t - the last lights-on) / free_period_h mod 24, CT 0 the\n"
          "subjective dawn (none without light/dark cycles). amplitude: peak minus trough over the last\n"
          "cycles of period_h's section. Every peak is in peaks.csv.", file=out)

    if s.states:
        print("\nlight/dark integrals per hour of phase (integral / phase length; mean over the phases)", file=out)
        header = ["state", "light_phases", "light_per_h", "dark_phases", "dark_per_h", "last_phase"]
        rows = []
        end = float(s.time[-1]) if len(s.time) else None
        for state in s.states:
            mine = [p for p in s.phases if p["state"] == state]
            last = ""
            if mine:
                p = mine[-1]
                to_end = end is not None and number(p["end_h"]) == end
                last = (f"{p['kind']} {number(p['start_h']):.2f}-{number(p['end_h']):.2f} h "
                        f"({number(p['duration_h']):.2f} h{', to the run end' if to_end else ''}): "
                        f"{general(number(p['per_hour']))} per h")
            rows.append([state, str(sum(p["kind"] == "light" for p in mine)),
                         general(s.cell(s.outputs[0], f"IntegratedL{state}_per_h") if s.outputs else None),
                         str(sum(p["kind"] == "dark" for p in mine)),
                         general(s.cell(s.outputs[0], f"IntegratedD{state}_per_h") if s.outputs else None),
                         last])
        print_table(header, rows, out, text_last=True)
        print("\nA light pulse makes a light phase of its own. Every phase is in phases.csv.", file=out)

    if control is not None:
        pulsed = s.setting.get("pulse", "none") != "none"
        print(f"\nphase shift against the control {control} (control peak minus this run's nearest peak,"
              f" advances positive),\ncycle by cycle {'after the pulse' if pulsed else 'from the start of the run'};"
              " steady state: the last cycle's", file=out)
        header = ["output", "cycles", "steady_h", "at_h", "per_cycle_h"]
        rows = []
        for o in s.outputs:
            mine = [r for r in s.shifts if r["output"] == o]
            if not mine:
                rows.append([o, "0", "-", "-", ""])
                continue
            shifts = [number(r["shift_h"]) for r in mine]
            rows.append([o, str(len(mine)), fixed(shifts[-1], 2, sign=True), fixed(number(mine[-1]["control_peak_h"])),
                         " ".join(fixed(x, 2, sign=True) for x in shifts)])
        print_table(header, rows, out, text_last=True)


# --- results.csv ----------------------------------------------------------------------------

def results_csv(s):
    """The header of names (time, light, the required outputs), the settings as "# key = value"
    lines, then the values, each cell the text the run wrote: names first, so that
    numpy.genfromtxt(path, delimiter=",", names=True, comments="#") reads it as it reads a
    table, and pandas.read_csv(path, comment="#") too."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["time", "light"] + s.outputs)
    for key, value in s.settings:
        out.write(f"# {key} = {value}\n")
    for r, t in enumerate(s.time_text):
        writer.writerow([t, s.light_text[r] if r < len(s.light_text) else ""]
                        + [s.value_text[o][r] if r < len(s.value_text[o]) else "" for o in s.outputs])
    return out.getvalue()


# --- The picture ----------------------------------------------------------------------------

def draw(path, s, actogram, control):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import MultipleLocator

    t_end = float(s.time[-1]) if len(s.time) else max(s.run_length, 1.0)
    dark = s.dark_spans()
    perturbed = s.perturbation_spans()
    traces = [] if actogram else s.outputs
    ncols = 2 if len(traces) > 4 else 1
    nrows = math.ceil(len(traces) / ncols) if traces else 0
    title_lines = [f"{os.path.basename(os.path.abspath(s.run_dir))}: {s.run_length:g} h "
                   f"({s.run_length / 24:.3g} days), {len(s.time)} recorded steps; {s.setting.get('tolerances', '')}"]
    title_lines += schedule_lines(s)
    title_lines += [f"warning: {w}" for w in s.warnings]
    if control is not None:
        title_lines.append(f"phase shifts against the control run {os.path.basename(os.path.abspath(control))}")
    has_phases = bool(s.phases)
    has_shifts = control is not None and bool(s.shifts)
    actogram_rows = math.ceil(t_end / 24) if actogram else 0

    heights = [0.25 + 0.22 * len(title_lines), 1.0] + [1.9] * nrows
    if actogram:
        # Rows of 0.17 inch, down to a few pixels each on a long run: no taller than 30 inches.
        heights.append(min(30.0, max(3.0, 0.17 * actogram_rows + 0.8)))
    if has_phases:
        heights.append(2.1)
    if has_shifts:
        heights.append(2.1)
    width = 15 if ncols == 2 else 10
    # Fixed margins in inches: an automatic layout costs more than the rest of the drawing.
    gaps = 0.55
    tall = sum(heights) + gaps * len(heights) + 0.3
    fig = plt.figure(figsize=(width, tall))
    grid = fig.add_gridspec(len(heights), ncols, height_ratios=heights, left=0.8 / width,
                            right=1 - 1.35 / width, top=1 - 0.1 / tall, bottom=0.5 / tall,
                            hspace=gaps / (sum(heights) / len(heights)), wspace=0.9 / (width / ncols))
    row = 0

    head = fig.add_subplot(grid[row, :])
    head.axis("off")
    head.text(0, 1, title_lines[0], fontsize=11, weight="bold", va="top", transform=head.transAxes)
    for i, line in enumerate(title_lines[1:], start=1):
        warned = line.startswith("warning: ")
        head.text(0, 1 - i / len(title_lines), line, fontsize=9, va="top", transform=head.transAxes,
                  color="firebrick" if warned else "black", weight="bold" if warned else "normal")
    row += 1

    def time_axis(ax):
        for a, b in dark:
            ax.axvspan(a, b, color="0.88", lw=0, zorder=0)
        for a, b in perturbed:
            ax.axvspan(a, b, facecolor="none", edgecolor="tab:purple", hatch="//", alpha=0.35, lw=0, zorder=0)
        ax.set_xlim(0, t_end)
        if t_end <= 24 * 21:
            ax.xaxis.set_major_locator(MultipleLocator(24))
        ax.grid(True, lw=0.3, alpha=0.6)
        ax.tick_params(labelsize=8)

    light_ax = fig.add_subplot(grid[row, :])
    time_axis(light_ax)
    if len(s.time) == len(s.light) and len(s.time):
        light_ax.fill_between(s.time, s.light, step="post", color="gold", alpha=0.6, lw=0)
        light_ax.step(s.time, s.light, where="post", color="goldenrod", lw=0.8, label="light level (LD)")
    shown = [t for t in s.lights_on if 0 <= t <= t_end]
    if shown:
        light_ax.plot(shown, [0] * len(shown), "^", color="darkorange", ms=5, clip_on=False,
                      label="lights-on (cycle schedule)")
    light_ax.set_ylabel("light level", fontsize=8)
    if perturbed:
        light_ax.axvspan(0, 0, facecolor="none", edgecolor="tab:purple", hatch="//", alpha=0.35, lw=0,
                         label=f"perturbation: {s.setting.get('perturbation', '')}")
    light_ax.legend(fontsize=7, loc="upper right")
    light_ax.set_title("light from LD (the schedule's darkness shaded in every panel"
                       + (", the perturbation window hatched" if perturbed else "") + ")", fontsize=9, loc="left")
    days = light_ax.secondary_xaxis("top", functions=(lambda h: h / 24.0, lambda d: d * 24.0))
    days.set_xlabel("time (days)", fontsize=8)
    days.tick_params(labelsize=8)
    light_ax.set_xlabel("time (h)", fontsize=8)
    row += 1

    for i, o in enumerate(traces):
        ax = fig.add_subplot(grid[row + i // ncols, i % ncols], sharex=light_ax)
        time_axis(ax)
        ax.plot(s.time, s.values[o], color="tab:blue", lw=0.9)
        for kind, marker, colour in (("peak", "v", "tab:red"), ("trough", "^", "0.4")):
            turns = s.turns(o, kind)
            if turns:
                ax.plot([number(r["time_h"]) for r in turns], [number(r["value"]) for r in turns],
                        marker, color=colour, ms=4, ls="none")
        title = f"{o}: {s.description[o]}" if s.description[o] else o
        # The periods on a line of their own: beside the name they ran into it in narrow panels.
        room = 80
        shown = title if len(title) <= room else title[:room - 3] + "..."
        ax.set_title(shown + "\n" + output_phase_text(s, o), fontsize=8, loc="left")
        ax.set_ylabel(AXIS_LABEL[s.unit[o]], fontsize=8)
        if i + ncols >= len(traces):
            ax.set_xlabel("time (h)", fontsize=8)
    row += nrows

    if actogram:
        ax = fig.add_subplot(grid[row, :])
        draw_actogram(ax, s, actogram, dark, actogram_rows)
        row += 1

    if has_phases:
        ax = fig.add_subplot(grid[row, :])
        time_axis(ax)
        colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
        end = float(s.time[-1]) if len(s.time) else None
        for j, state in enumerate(s.states):
            colour = colours[j % len(colours)]
            for kind, style in (("light", "-"), ("dark", "--")):
                mine = [p for p in s.phases if p["state"] == state and p["kind"] == kind
                        and number(p["per_hour"]) is not None]
                for k, p in enumerate(mine):
                    ax.hlines(number(p["per_hour"]), number(p["start_h"]), number(p["end_h"]), colors=colour,
                              linestyles=style, lw=2, label=f"{state} {kind}" if k == 0 else None)
        last = s.phases[-1]
        to_end = (f"; the last, {last['kind']} from {number(last['start_h']):.2f} h, runs to the run end"
                  if number(last["end_h"]) == end else "")
        ax.set_ylabel("integral per h\n(mean amount)", fontsize=8)
        ax.set_xlabel("time (h)", fontsize=8)
        ax.set_title("light/dark integrals per hour of each phase (light solid, dark dashed)" + to_end,
                     fontsize=9, loc="left")
        ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.0, 1.0))
        row += 1

    if has_shifts:
        ax = fig.add_subplot(grid[row, :])
        ax.axhline(0, color="0.3", lw=0.8)
        for o in s.outputs:
            mine = [r for r in s.shifts if r["output"] == o]
            if mine:
                ax.plot([number(r["control_peak_h"]) for r in mine], [number(r["shift_h"]) for r in mine],
                        ".-", lw=0.8, ms=3, label=o)
        steady = [number([r for r in s.shifts if r["output"] == o][-1]["shift_h"])
                  for o in s.outputs if any(r["output"] == o for r in s.shifts)]
        ax.set_xlim(0, t_end)
        ax.grid(True, lw=0.3, alpha=0.6)
        ax.tick_params(labelsize=8)
        ax.set_xlabel("time of the control's peak (h)", fontsize=8)
        ax.set_ylabel("phase shift (h)\nadvance +", fontsize=8)
        ax.set_title(f"phase shift against the control, cycle by cycle; steady state (last cycle): "
                     f"{min(steady):+.2f} to {max(steady):+.2f} h over the outputs", fontsize=9, loc="left")
        ax.legend(fontsize=6, loc="upper left", bbox_to_anchor=(1.0, 1.0), ncol=1)

    contents = f"actogram of {actogram}" if actogram else f"traces of {len(traces)} outputs"
    picture = io.BytesIO()
    fig.savefig(picture, format="png", dpi=100,
                metadata={"Title": f"simdriver report of {s.run_dir}", "Description": contents})
    plt.close(fig)
    write_file(path, picture.getvalue())
    return contents


def output_phase_text(s, o):
    """The periods of the output's sections, then the phases of its last peaks."""
    periods = s.section_periods(o)
    phrases = [("period " if len(periods) == 1 else "periods ") +
               ", ".join(f"{period:.2f} h ({kind})" for kind, period in periods)] if periods else []
    zt = s.cell(o, "peak_zt_h")
    if zt is not None:
        phrases.append(f"last ZT {zt:.1f} h")
    ct, _ = s.last_ct(o)
    if ct is not None:
        phrases.append(f"last CT {ct:.1f} h")
    return ", ".join(phrases)


def draw_actogram(ax, s, output, dark, rows):
    """Double-plotted: row n (from the top) shows days n and n + 1 side by side, so that a
    phase that drifts across midnight stays readable."""
    import numpy as np
    from matplotlib.patches import Rectangle
    from matplotlib.ticker import MultipleLocator

    from matplotlib.collections import LineCollection, PolyCollection

    values = s.values[output]
    finite = values[np.isfinite(values)]
    lo, hi = (float(finite.min()), float(finite.max())) if len(finite) else (0.0, 1.0)
    scale = 0.85 / (hi - lo) if hi > lo else 0.0
    peaks = np.array([p for p in (number(r["time_h"]) for r in s.turns(output, "peak")) if p is not None])
    # One collection per kind of mark for all rows: a patch or a line per row and span costs a
    # thousand times more on a long run.
    shades, fills, marks = [], [], []
    spans = np.array(dark, dtype=float).reshape(-1, 2)
    for n in range(rows):
        base = rows - 1 - n
        start, stop = 24.0 * n, 24.0 * n + 48
        a, b = np.maximum(spans[:, 0], start), np.minimum(spans[:, 1], stop)
        for x0, x1 in zip(a[b > a] - start, b[b > a] - start):
            shades.append([(x0, base), (x1, base), (x1, base + 1), (x0, base + 1)])
        first, last = np.searchsorted(s.time, [start, stop], side="left")[0], np.searchsorted(s.time, stop, "right")
        if last - first >= 2:
            x = s.time[first:last] - start
            y = base + 0.05 + (values[first:last] - lo) * scale
            fills.append(np.concatenate([np.column_stack([x, y]), [(x[-1], base + 0.05), (x[0], base + 0.05)]]))
        for p in peaks[(peaks >= start) & (peaks <= stop)] - start:
            marks.append([(p, base), (p, base + 1)])
    ax.add_collection(PolyCollection(shades, facecolors="0.85", linewidths=0, zorder=0))
    ax.add_collection(PolyCollection(fills, facecolors="tab:blue", alpha=0.75, linewidths=0, zorder=2))
    ax.add_collection(LineCollection(marks, colors="tab:red", linewidths=0.9, zorder=3))
    ax.add_collection(LineCollection([[(0, k), (48, k)] for k in range(rows)], colors="0.6", linewidths=0.3,
                                     zorder=1))
    ax.set_xlim(0, 48)
    ax.set_ylim(0, rows)
    ax.xaxis.set_major_locator(MultipleLocator(6))
    step = max(1, rows // 20)
    ticks = list(range(0, rows, step))
    ax.set_yticks([rows - 1 - n + 0.5 for n in ticks])
    ax.set_yticklabels([str(n + 1) for n in ticks], fontsize=7)
    ax.axvline(24, color="0.3", lw=0.6)
    ax.tick_params(labelsize=8)
    ax.set_xlabel(f"time of day (h), two days per row; each row's height: {output}, "
                  f"{AXIS_LABEL[s.unit[output]]}, from the run's min {lo:.3g} to its max {hi:.3g}", fontsize=8)
    ax.set_ylabel("day", fontsize=8)
    ax.set_title(f"actogram of {output}, double-plotted: row n shows days n and n + 1; dark shaded from the schedule; "
                 "red: main peaks", fontsize=9, loc="left")


# --- Putting it together --------------------------------------------------------------------

def write_file(path, data):
    """Written under a fresh temporary name (made exclusively, never through a link) and
    renamed, so a reader sees the old or the new file."""
    files.write_whole(path, data, replace_link=True)


def main(argv=None):
    parser = cli.Parser(
        TOOL, version_from=lambda: programs.find_program("simdriver-summary", quiet=True), epilog=EXAMPLES,
        description="The report of one finished simdriver run: a table per required output, a picture\n"
                    "and results.csv, from simdriver-summary's analysis of the run. It holds the run\n"
                    "directory as a run does (shared while it reads, exclusive while it writes there).\n"
                    "Options: --name VALUE or --name=VALUE.")
    parser.add_argument("run_dir", metavar="RUN_DIR", help="a directory where simdriver has run")
    parser.add_argument("--out", metavar="PICTURE",
                        help="the picture to write (default RUN_DIR/report.png); the CSV files go beside it")
    parser.add_argument("--control", metavar="DIR",
                        help="a control run: report this run's phase shift against it, cycle by cycle after the pulse")
    parser.add_argument("--actogram", metavar="OUTPUT",
                        help=f"draw a double-plotted actogram of OUTPUT in place of the traces (default for runs "
                             f"longer than {ACTOGRAM_AFTER_DAYS} days, of the first required output)")
    parser.add_argument("--cycles", metavar="K", help="periods over the last K cycles, at least 2 (simdriver-summary's "
                                                      "default 5; it checks K)")
    parser.add_argument("--summary", metavar="PATH", help="the simdriver-summary to run (default: beside this "
                                                          "script, else the repository's build/bin)")
    args = parser.parse_args(argv)
    # An interrupt ends it at the next step; every file written so far is whole, the one in
    # progress is not put in place.
    with cli.interrupts(TOOL, "the report's files not yet written (each one written is whole)"):
        return report(args)


def report(args):
    load_packages()
    run_dir = args.run_dir
    if not os.path.isdir(run_dir):
        raise Failure(f"no run directory {run_dir}")
    if args.control is not None and not os.path.isdir(args.control):
        raise Failure(f"no control run directory {args.control}")
    picture = os.path.abspath(args.out or os.path.join(run_dir, "report.png"))
    # The files go beside the picture: it names a file to make or replace, nothing else.
    if args.out is not None and os.path.lexists(args.out) and not os.path.isfile(args.out):
        raise Failure(f"--out {args.out}: not a regular file; name the picture to write", 2)
    if args.out is not None and os.path.islink(args.out):
        raise Failure(f"--out {args.out}: it is a symbolic link; name the file itself", 2)
    out_dir = os.path.dirname(picture)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise Failure(f"cannot make {out_dir}: {e.strerror}")
    summary = programs.find_program("simdriver-summary", args.summary, "--summary")
    # The run directory is held shared while it is read (as simdriver-summary holds it); the
    # directory written into, exclusive, so that two reports there never mix their files.
    with files.held_directory(run_dir, exclusive=False) as run_lock:
        into_run = os.path.samefile(out_dir, run_dir)
        with (files.held_directory(out_dir, exclusive=True) if not into_run else _nothing()):
            return write_report(args, run_dir, picture, out_dir, summary, run_lock if into_run else None)


def summary_says(command, summary):
    """Runs simdriver-summary (its --into files), then its --describe of the run: the table of
    the run's files. A usage error of the summary's (--cycles) is the report's too."""
    for cmd in (command, [summary, "--describe", command[-1]]):
        done = subprocess.run(cmd, capture_output=True, text=True, errors="surrogateescape")
        if done.returncode != 0:
            line = (done.stderr.strip() or f"{summary} exited {done.returncode}").splitlines()[-1]
            raise Failure(line, 2 if done.returncode == 2 else 1)
    return done.stdout


class _nothing:
    def __enter__(self):
        return None

    def __exit__(self, *exc):
        return False


def write_report(args, run_dir, picture, out_dir, summary, run_lock):
    """The report's files; `run_lock` is the run directory's lock when they go into it, made
    exclusive once the run's files are read."""
    progress = Progress(5, "steps", prefix=TOOL, lines_when_piped=False)
    with tempfile.TemporaryDirectory(prefix="simdriver-report-") as scratch:
        progress.show(0, "simdriver-summary")
        command = [summary, "--into", scratch]
        if args.cycles is not None:
            command += ["--cycles", args.cycles]
        if args.control is not None:
            command += ["--control", args.control]
        s = Summary(run_dir, scratch, tables.rows(summary_says(command + [run_dir], summary)))
        for w in s.warnings:
            print(f"{TOOL}: warning: {w}", file=sys.stderr)
        progress.show(1, "read the run")

        # The report's files may replace earlier reports' files, never one of the run's own.
        written = [os.path.basename(picture), "results.csv"] + list(SUMMARY_FILES)
        if args.control is not None:
            written.append(SHIFTS_FILE)
        if len(set(written)) < len(written):
            raise Failure(f"--out {os.path.basename(picture)} is the name of another file of the report", 2)
        if os.path.samefile(out_dir, run_dir):
            clash = sorted(set(written) & set(s.files))
            if clash:
                raise Failure(f"the report's {clash[0]} would replace a file of the run in {run_dir}")

        actogram = args.actogram
        if actogram is not None and actogram not in s.outputs:
            raise Failure(f"--actogram {actogram} is not a required output of this run "
                          f"(they are: {', '.join(s.outputs) or 'none'})", 2)
        if actogram is None and s.run_length > ACTOGRAM_AFTER_DAYS * 24 and s.outputs:
            actogram = s.outputs[0]

        if run_lock is not None:
            try:
                fcntl.flock(run_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                raise Failure(f"another simdriver run is using this directory: {run_dir}")
        for name in SUMMARY_FILES + ((SHIFTS_FILE,) if args.control is not None else ()):
            with open(os.path.join(scratch, name), "rb") as f:
                write_file(os.path.join(out_dir, name), f.read())
        # A shifts.csv of an earlier report against a control would not belong to this one.
        stale = os.path.join(out_dir, SHIFTS_FILE)
        if args.control is None and os.path.isfile(stale) and SHIFTS_FILE not in s.files:
            os.remove(stale)
        progress.show(2, "results.csv")
        write_file(os.path.join(out_dir, "results.csv"), results_csv(s))
        progress.show(3, "the picture")
        contents = draw(picture, s, actogram, args.control)
        progress.show(5)
        progress.finish(keep=False)
    print_report(s, summary, args.control, sys.stdout)
    print(f"\npicture: {contents}\nwrote {picture}, results.csv, " + ", ".join(written[2:]) + f" in {out_dir}")
    return 0


if __name__ == "__main__":
    cli.main_wrapper(TOOL, main)
