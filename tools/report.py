#!/usr/bin/env python3
"""Summarises one finished simdriver run: a picture, a peak table and a CSV table.

Usage: report.py RUN_DIR [--out report.png] [--models DIR]

Reads the run directory's tamzel03_b.ops, tamzel03_b.out (from the run directory, else
from the search directory), the value file of every required output, Time, LD, the
Peaks files and the IntegratedL*/IntegratedD* files. Writes report.png (or --out) and
results.csv beside it, and prints one line per required output: peaks, mean period over
the last five cycles, phase of the last peak after the last lights-on. The run's own
files are only read.
"""

import argparse
import csv
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

MODEL = "tamzel03_b"
CYCLES_FOR_PERIOD = 5


def default_models_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "share", "simdriver", "models"))


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def to_number(text):
    """C's "%f" output, including the spellings of not-a-number and infinity."""
    try:
        return float(text)
    except ValueError:
        return math.nan


def find_input(name, run_dir, models_dir):
    """A file in the run directory wins over one in the search directory, as in the program."""
    for d in (run_dir, models_dir):
        if d:
            path = os.path.join(d, name)
            if os.path.isfile(path):
                return path
    return None


def read_name_file(path, runs_to_line_end=False):
    """[(name, description)] by line position; the leading number is ignored."""
    entries = []
    for line in read_lines(path):
        if "," not in line:
            entries.append((line, ""))
            continue
        rest = line.split(",", 1)[1]
        if runs_to_line_end:
            entries.append((rest, ""))
        else:
            name, _, description = rest.partition(",")
            entries.append((name, description))
    return entries


def read_required(path):
    """Output numbers in the order first listed; repetitions count once."""
    seen = []
    with open(path, encoding="utf-8") as f:
        for token in f.read().split():
            try:
                k = int(token)
            except ValueError:
                continue
            if k not in seen:
                seen.append(k)
    return seen


def read_peaks(path):
    """[(time, value)] from a Peaks file; none when it is missing."""
    pairs = []
    if not os.path.isfile(path):
        return pairs
    for line in read_lines(path):
        fields = line.split()
        if len(fields) >= 2:
            pairs.append((to_number(fields[0]), to_number(fields[1])))
    return pairs


def light_switches(time, light):
    """Lights-on times and the light and dark spans [start, end], in order, from the recorded
    levels in LD: a switch is placed at the first row recorded in the new phase. A run that
    starts in light has its first lights-on at 0."""
    lights_on, spans = [], {True: [], False: []}
    if len(time) == 0:
        return lights_on, spans[True], spans[False]
    is_light = light != 0
    if is_light[0]:
        lights_on.append(0.0)
    start = 0.0
    for r in range(1, len(time)):
        if is_light[r] != is_light[r - 1]:
            t = time[r]
            spans[bool(is_light[r - 1])].append((start, t))
            if is_light[r]:
                lights_on.append(t)
            start = t
    spans[bool(is_light[-1])].append((start, time[-1]))
    return lights_on, spans[True], spans[False]


def prominence(values, r):
    """How far row r stands above the higher of the lowest points that separate it from a higher
    value on either side. A side that reaches the end of the run first does not count, since the
    run cut the descent short there, unless neither side meets a higher value."""
    v = values[r]
    bases, open_sides = [], []
    for step in (-1, 1):
        lowest, i = v, r + step
        while 0 <= i < len(values) and not values[i] > v:
            if values[i] < lowest:
                lowest = values[i]
            i += step
        (bases if 0 <= i < len(values) else open_sides).append(lowest)
    return v - max(bases if bases else open_sides)


def main_peaks(peaks, time, values, cycle):
    """Times of the main peaks, as the Peaks file gives them: those that stand out by at least a
    fifth of the output's usual range (5th to 95th percentile), so that the small turns near a
    trough and the second report of a level or ragged top are left out; of two peaks closer than
    a quarter cycle only the higher is kept."""
    finite = values[np.isfinite(values)]
    if len(finite) == 0:
        return []
    low, high = np.percentile(finite, [5, 95])
    needed = 0.2 * (high - low)
    row_of = {t: r for r, t in enumerate(time)}
    kept = []
    for t, v in peaks:
        r = row_of.get(t)
        if r is None or not math.isfinite(v) or not prominence(values, r) > needed:
            continue
        if kept and t - kept[-1][0] < cycle / 4:
            if v > kept[-1][1]:
                kept[-1] = (t, v)
            continue
        kept.append((t, v))
    return [t for t, _ in kept]


def mean_period(peak_times):
    """Mean peak-to-peak time over the last CYCLES_FOR_PERIOD cycles, and the number of cycles used."""
    if len(peak_times) < 2:
        return None, 0
    cycles = min(CYCLES_FOR_PERIOD, len(peak_times) - 1)
    return (peak_times[-1] - peak_times[-1 - cycles]) / cycles, cycles


def cycle_length(lights_on):
    """The light/dark cycle: the usual spacing of the lights-on, else 24 h."""
    if len(lights_on) >= 2:
        return float(np.median(np.diff(lights_on)))
    return 24.0


def summarise(name, peaks, time, values, lights_on, cycle):
    main = main_peaks(peaks, time, values, cycle)
    # The light/dark cycles run from the first lights-on to one cycle after the last; what
    # follows them is constant conditions (with no light at all, the whole run is).
    cycled = (lights_on[0], lights_on[-1] + cycle) if len(lights_on) >= 2 else None
    constant_from = lights_on[-1] + cycle if lights_on else 0.0
    in_cycles = [t for t in main if cycled and cycled[0] <= t < cycled[1]]
    row = {"output": name, "peaks": len(peaks), "main": len(main)}
    row["period"] = mean_period(main)
    row["ld_period"] = mean_period(in_cycles)
    row["free_period"] = mean_period([t for t in main if t >= constant_from])
    row["last_peak"] = main[-1] if main else None
    row["phase"] = row["ld_phase"] = None
    if main:
        before = [t for t in lights_on if t <= main[-1]]
        if before:
            row["phase"] = main[-1] - before[-1]
    if in_cycles:
        row["ld_phase"] = in_cycles[-1] - max(t for t in lights_on if t <= in_cycles[-1])
    return row


def print_table(rows, out):
    def period(p):
        return f"{p[0]:.2f} ({p[1]})" if p[0] is not None else "-"

    def hours(h):
        return f"{h:.2f}" if h is not None else "-"

    columns = [("output", 20), ("peaks", 9), ("period", 11), ("LD period", 11), ("free-run", 11),
               ("last peak", 10), ("after on", 9), ("LD phase", 9)]
    print(" ".join(f"{c:<{w}}" if i == 0 else f"{c:>{w}}" for i, (c, w) in enumerate(columns)), file=out)
    print(" ".join("-" * w for _, w in columns), file=out)
    for r in rows:
        cells = [r["output"], f"{r['main']}/{r['peaks']}", period(r["period"]), period(r["ld_period"]),
                 period(r["free_period"]), hours(r["last_peak"]), hours(r["phase"]), hours(r["ld_phase"])]
        print(" ".join(f"{c:<{w}}" if i == 0 else f"{c:>{w}}" for i, (c, (_, w)) in enumerate(zip(cells, columns))),
              file=out)
    print("peaks: main peaks (standing out by a fifth of the range) / all reported. Periods in hours, mean\n"
          f"over the last {CYCLES_FOR_PERIOD} cycles (cycles used in brackets): over the whole run, within the\n"
          "light/dark cycles, and in the constant conditions after them (free-run). after on: last peak\n"
          "minus the last lights-on before it; LD phase: the same for the last peak within the cycles.",
          file=out)


def read_integrals(run_dir):
    """{state: {"L": [...], "D": [...]}} from the IntegratedL/IntegratedD files."""
    found = {}
    for entry in sorted(os.listdir(run_dir)):
        for prefix, kind in (("IntegratedL", "L"), ("IntegratedD", "D")):
            if entry.startswith(prefix) and len(entry) > len(prefix):
                state = entry[len(prefix):]
                values = [to_number(s) for s in read_lines(os.path.join(run_dir, entry)) if s.strip()]
                found.setdefault(state, {"L": [], "D": []})[kind] = values
    return found


def print_integrals(integrals, out):
    if not integrals:
        return
    print("\nlight/dark integrals per phase", file=out)
    print(f"{'state':<22} {'light phases':>12} {'mean':>12} {'dark phases':>12} {'mean':>12}", file=out)
    for state, kinds in integrals.items():
        cells = []
        for kind in ("L", "D"):
            v = [x for x in kinds[kind] if math.isfinite(x)]
            cells += [f"{len(kinds[kind]):>12}", f"{(sum(v) / len(v)) if v else float('nan'):>12.4f}"]
        print(f"{state:<22} " + " ".join(cells), file=out)


def write_csv(path, time_text, light_text, columns):
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(["time", "light"] + [name for name, _ in columns])
        for r in range(len(time_text)):
            writer.writerow([time_text[r], light_text[r] if r < len(light_text) else ""]
                            + [text[r] if r < len(text) else "" for _, text in columns])


def draw(path, run_dir, time, light, light_spans, dark_spans, series, integrals):
    """series: [(name, description, values, peaks, main peak times)]."""
    n = max(1, len(series))
    ncols = 1 if n <= 4 else 2
    nrows = math.ceil(n / ncols)
    has_integrals = any(k["L"] or k["D"] for k in integrals.values())
    heights = [0.6] + [2.0] * nrows + ([2.0] if has_integrals else [])
    fig = plt.figure(figsize=(7.5 * ncols, sum(heights) * 1.25 + 1.0), constrained_layout=True)
    grid = fig.add_gridspec(len(heights), ncols, height_ratios=heights)
    t_end = time[-1] if len(time) else 1.0

    def shade(ax):
        for a, b in dark_spans:
            ax.axvspan(a, b, color="0.85", lw=0, zorder=0)
        ax.set_xlim(0, t_end)
        ax.grid(True, lw=0.3, alpha=0.6)
        ax.tick_params(labelsize=8)

    top = fig.add_subplot(grid[0, :])
    shade(top)
    if len(time):
        top.step(time, light, where="pre", color="goldenrod", lw=1)
        top.fill_between(time, light, step="pre", color="gold", alpha=0.5)
    top.set_ylabel("light", fontsize=8)
    top.set_title(f"{os.path.basename(os.path.abspath(run_dir))}: {len(time)} recorded steps; dark shaded; "
                  "main peaks red, other reported peaks grey", fontsize=10)
    days = top.secondary_xaxis("top", functions=(lambda h: h / 24.0, lambda d: d * 24.0))
    days.set_xlabel("days", fontsize=9)
    days.tick_params(labelsize=8)
    top.tick_params(labelbottom=False)

    axes = []
    for i, (name, description, values, peaks, main) in enumerate(series):
        ax = fig.add_subplot(grid[1 + i // ncols, i % ncols], sharex=top)
        shade(ax)
        ax.plot(time, values, color="tab:blue", lw=1)
        main_set = set(main)
        minor = [(t, v) for t, v in peaks if math.isfinite(t) and math.isfinite(v) and t not in main_set]
        major = [(t, v) for t, v in peaks if t in main_set]
        if minor:
            ax.plot(*zip(*minor), ".", color="0.45", ms=3)
        if major:
            ax.plot(*zip(*major), "v", color="tab:red", ms=4)
        ax.set_title(f"{name}: {description}" if description else name, fontsize=9, loc="left")
        axes.append(ax)
    if not series:
        ax = fig.add_subplot(grid[1, :], sharex=top)
        ax.text(0.5, 0.5, "no required output", ha="center", va="center", transform=ax.transAxes)
        axes.append(ax)
    for i, ax in enumerate(axes):
        if has_integrals or i + ncols < len(axes):
            ax.tick_params(labelbottom=False)
        else:
            ax.set_xlabel("time (h)", fontsize=9)

    if has_integrals:
        ax = fig.add_subplot(grid[len(heights) - 1, :], sharex=top)
        shade(ax)
        colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
        for j, (state, kinds) in enumerate(integrals.items()):
            colour = colours[j % len(colours)]
            for kind, spans, style in (("L", light_spans, "-"), ("D", dark_spans, "--")):
                v = kinds[kind]
                if not v:
                    continue
                # The k-th value belongs to the k-th phase of its kind; the last phase has none
                # when the run ended on a switch.
                if len(v) <= len(spans):
                    for k, ((a, b), x) in enumerate(zip(spans, v)):
                        ax.hlines(x, a, b, colors=colour, linestyles=style, lw=2,
                                  label=f"{state} {'light' if kind == 'L' else 'dark'}" if k == 0 else None)
                else:
                    print(f"report.py: Integrated{kind}{state} has more phases than LD shows; not drawn",
                          file=sys.stderr)
        ax.set_xlabel("time (h)", fontsize=9)
        ax.set_ylabel("integral per phase", fontsize=8)
        ax.set_title("light/dark integrals: one bar per phase (light solid, dark dashed)", fontsize=9, loc="left")
        ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.0, 1.0))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Picture, peak table and CSV of one finished simdriver run.")
    parser.add_argument("run_dir")
    parser.add_argument("--out", help="picture to write (default RUN_DIR/report.png); results.csv goes beside it")
    parser.add_argument("--models", default=default_models_dir(),
                        help="search directory for the name files (default: %(default)s)")
    args = parser.parse_args(argv)

    run_dir = args.run_dir
    picture = os.path.abspath(args.out or os.path.join(run_dir, "report.png"))
    table_path = os.path.join(os.path.dirname(picture), "results.csv")

    out_names_path = find_input(MODEL + ".out", run_dir, args.models)
    ops_path = os.path.join(run_dir, MODEL + ".ops")
    time_path = os.path.join(run_dir, "Time")
    for path, what in ((out_names_path, MODEL + ".out"), (ops_path, ops_path), (time_path, time_path)):
        if path is None or not os.path.isfile(path):
            print(f"report.py: cannot find {what} (run directory {run_dir}, search directory {args.models};"
                  " give the search directory with --models, e.g. BUILD_DIR/share/simdriver/models)",
                  file=sys.stderr)
            return 1

    # The outputs of the run must not be overwritten by the report.
    protected = {os.path.abspath(os.path.join(run_dir, f)) for f in os.listdir(run_dir)}
    protected -= {os.path.abspath(os.path.join(run_dir, f)) for f in ("report.png", "results.csv")}
    if picture in protected or os.path.abspath(table_path) in protected:
        print(f"report.py: {picture} or {table_path} would replace a file of the run", file=sys.stderr)
        return 1

    outputs = read_name_file(out_names_path)
    required = read_required(ops_path)
    time_text = [s for s in read_lines(time_path) if s.strip()]
    ld_path = os.path.join(run_dir, "LD")
    light_text = [s for s in read_lines(ld_path) if s.strip()] if os.path.isfile(ld_path) else []
    time = np.array([to_number(s) for s in time_text])
    light = np.array([to_number(s) for s in light_text]) if len(light_text) == len(time_text) else np.zeros(len(time))
    if len(light_text) != len(time_text):
        print("report.py: LD is missing or does not match Time; light treated as dark", file=sys.stderr)
    lights_on, light_spans, dark_spans = light_switches(time, light)
    cycle = cycle_length(lights_on)

    series, columns, rows = [], [], []
    for k in required:
        if not 1 <= k <= len(outputs):
            print(f"report.py: output {k} is not in {out_names_path}; skipped", file=sys.stderr)
            continue
        name, description = outputs[k - 1]
        value_path = os.path.join(run_dir, name)
        if not os.path.isfile(value_path):
            print(f"report.py: no value file {name}; skipped", file=sys.stderr)
            continue
        text = [s for s in read_lines(value_path) if s.strip()]
        if len(text) != len(time_text):
            print(f"report.py: {name} has {len(text)} rows, Time has {len(time_text)}; skipped", file=sys.stderr)
            continue
        values = np.array([to_number(s) for s in text])
        peaks = read_peaks(value_path + "Peaks")
        series.append((name, description, values, peaks, main_peaks(peaks, time, values, cycle)))
        columns.append((name, text))
        rows.append(summarise(name, peaks, time, values, lights_on, cycle))

    integrals = read_integrals(run_dir)
    print(f"run {run_dir}: {len(time_text)} recorded steps"
          + (f", t = {time_text[0]} to {time_text[-1]} h" if time_text else "")
          + f", {len(lights_on)} lights-on")
    print_table(rows, sys.stdout)
    print_integrals(integrals, sys.stdout)
    write_csv(table_path, time_text, light_text, columns)
    draw(picture, run_dir, time, light, light_spans, dark_spans, series, integrals)
    print(f"\nwrote {picture} and {table_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
