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
    """[((time, value), time as written)] from a Peaks file; the text finds the recorded row."""
    pairs = []
    if not os.path.isfile(path):
        return pairs
    for line in read_lines(path):
        fields = line.split()
        if len(fields) >= 2:
            pairs.append(((to_number(fields[0]), to_number(fields[1])), fields[0]))
    return pairs


def read_environment(run_dir, models_dir):
    """The environment values by position (default 1), or None when they cannot be read."""
    ldt = find_input(MODEL + ".ldt", run_dir, models_dir)
    vals = os.path.join(run_dir, MODEL + ".vals")
    if ldt is None or not os.path.isfile(vals):
        return None
    names = [n for n, _ in read_name_file(ldt, runs_to_line_end=True)]
    values = [1.0] * len(names)
    for line in read_lines(vals):
        name, sep, value = line.partition("=")
        if not sep:
            continue
        for k, n in enumerate(names):
            if n == name:
                values[k] = to_number(value)
    return values if len(values) >= 10 else None


def schedule(env, t):
    """The light level at t from environment values 1 to 10 (pulse, darkness, constant light, cycle)."""
    e = env
    if e[7] <= t < e[8]:
        return e[9]
    if t >= e[4] + e[3]:
        return 0.0
    if t >= e[3]:
        return e[6] * e[5]
    x = e[2] + t if e[0] == 0 else (e[2] + t) - math.floor((e[2] + t) / e[0]) * e[0]
    return e[5] if x < e[1] else 0.0


def switch_time(env, t0, t1, light_after):
    """Where in (t0, t1] the light changed, refined from the schedule when it is known."""
    if env is None or (schedule(env, t1) != 0) != light_after or (schedule(env, t0) != 0) == light_after:
        return t0
    for _ in range(60):
        mid = 0.5 * (t0 + t1)
        if (schedule(env, mid) != 0) == light_after:
            t1 = mid
        else:
            t0 = mid
    return t1


def light_switches(time, light, env):
    """Lights-on times and dark spans [start, end] from the recorded light levels."""
    lights_on, dark_spans = [], []
    if len(time) == 0:
        return lights_on, dark_spans
    is_light = light != 0
    if is_light[0]:
        lights_on.append(0.0)
    dark_start = 0.0 if not is_light[0] else None
    for r in range(1, len(time)):
        if is_light[r] and not is_light[r - 1]:
            t = switch_time(env, time[r - 1], time[r], True)
            lights_on.append(t)
            dark_spans.append((dark_start, t))
            dark_start = None
        elif not is_light[r] and is_light[r - 1]:
            dark_start = switch_time(env, time[r - 1], time[r], False)
    if dark_start is not None:
        dark_spans.append((dark_start, time[-1]))
    return lights_on, dark_spans


def refine_peak(time, values, r):
    """The vertex of the parabola through rows r - 1, r, r + 1; the row's own time when it has none."""
    if r is None or not 0 < r < len(time) - 1:
        return None
    t0, t1, t2 = time[r - 1], time[r], time[r + 1]
    v0, v1, v2 = values[r - 1], values[r], values[r + 1]
    if not (t0 < t1 < t2) or not all(math.isfinite(x) for x in (v0, v1, v2)):
        return t1
    s01, s12 = (v1 - v0) / (t1 - t0), (v2 - v1) / (t2 - t1)
    a = (s12 - s01) / (t2 - t0)
    if not a < 0:
        return t1
    vertex = (t0 + t1) / 2 - s01 / (2 * a)
    return min(max(vertex, t0), t2)


def main_peaks(peaks, time, values, row_of_time):
    """Peak times (refined between the recorded rows) of the peaks above the series' midrange;
    the small turns near a trough and the second report of a level top are left out."""
    finite = values[np.isfinite(values)]
    if len(finite) == 0:
        return []
    mid = 0.5 * (finite.min() + finite.max())
    kept = []
    last_row = None
    for (t, v), t_text in peaks:
        if not (math.isfinite(t) and math.isfinite(v)) or v <= mid:
            continue
        r = row_of_time.get(t_text)
        if last_row is not None and r is not None and r == last_row + 1 and v == values[last_row]:
            continue
        refined = refine_peak(time, values, r)
        kept.append(refined if refined is not None else t)
        last_row = r
    return kept


def mean_period(peak_times):
    """Mean peak-to-peak time over the last CYCLES_FOR_PERIOD cycles, and the number of cycles used."""
    if len(peak_times) < 2:
        return None, 0
    cycles = min(CYCLES_FOR_PERIOD, len(peak_times) - 1)
    return (peak_times[-1] - peak_times[-1 - cycles]) / cycles, cycles


def light_regimes(lights_on, env):
    """The span of the light/dark cycles and the start of the constant conditions after them."""
    if len(lights_on) >= 2:
        cycle = float(np.median(np.diff(lights_on)))
    elif env is not None and env[0] > 0:
        cycle = env[0]
    else:
        cycle = 24.0
    if not lights_on:
        return None, 0.0
    cycled = (lights_on[0], lights_on[-1] + cycle) if len(lights_on) >= 2 else None
    return cycled, lights_on[-1] + cycle


def summarise(name, peaks, time, values, row_of_time, lights_on, env):
    main = main_peaks(peaks, time, values, row_of_time)
    cycled, constant_from = light_regimes(lights_on, env)
    row = {"output": name, "peaks": len(peaks), "main": len(main)}
    row["period"] = mean_period(main)
    in_cycles = [t for t in main if cycled and cycled[0] <= t < cycled[1]]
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
    print("peaks: main peaks (above the output's midrange) / all reported peaks. Periods in hours, mean\n"
          f"over the last {CYCLES_FOR_PERIOD} cycles (cycles used in brackets): over the whole run, within the\n"
          "light/dark cycles, and in the constant conditions after them (free-run). Times in hours; peak\n"
          "times refined between recorded steps. after on: last peak minus the last lights-on before it;\n"
          "LD phase: the same for the last peak within the light/dark cycles.", file=out)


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


def draw(path, run_dir, time, light, dark_spans, series, integrals):
    """series: [(name, description, values, peaks)]."""
    n = max(1, len(series))
    ncols = 1 if n <= 4 else 2
    nrows = math.ceil(n / ncols)
    has_integrals = any(k["L"] or k["D"] for k in integrals.values())
    extra = 1 + (1 if has_integrals else 0)
    heights = [0.6] + [2.0] * nrows + ([2.0] if has_integrals else [])
    fig = plt.figure(figsize=(7.5 * ncols, sum(heights) * 1.25 + 1.0), constrained_layout=True)
    grid = fig.add_gridspec(nrows + extra, ncols, height_ratios=heights)
    t_end = time[-1] if len(time) else 1.0

    def shade(ax):
        for a, b in dark_spans:
            ax.axvspan(a, b, color="0.85", lw=0, zorder=0)
        ax.set_xlim(0, t_end)
        ax.grid(True, lw=0.3, alpha=0.6)

    top = fig.add_subplot(grid[0, :])
    top.step(time, light, where="post", color="goldenrod", lw=1)
    top.fill_between(time, light, step="post", color="gold", alpha=0.5)
    shade(top)
    top.set_ylabel("light")
    top.set_title(f"{os.path.basename(os.path.abspath(run_dir))}: {len(time)} recorded steps, "
                  f"dark phases shaded, peaks marked", fontsize=10)
    days = top.secondary_xaxis("top", functions=(lambda h: h / 24.0, lambda d: d * 24.0))
    days.set_xlabel("days")
    top.tick_params(labelbottom=False)

    axes = []
    for i, (name, description, values, peaks) in enumerate(series):
        ax = fig.add_subplot(grid[1 + i // ncols, i % ncols], sharex=top)
        shade(ax)
        ax.plot(time, values, color="tab:blue", lw=1)
        pts = [(t, v) for t, v in peaks if math.isfinite(t) and math.isfinite(v)]
        if pts:
            ax.plot([t for t, _ in pts], [v for _, v in pts], "v", color="tab:red", ms=3.5, label="peaks")
        ax.set_title(f"{name}: {description}" if description else name, fontsize=9, loc="left")
        ax.tick_params(labelsize=8)
        axes.append(ax)
    for i, ax in enumerate(axes):
        last_in_column = i + ncols >= len(axes)
        if last_in_column and not has_integrals:
            ax.set_xlabel("time (h)")
        else:
            ax.tick_params(labelbottom=False)
    if not series:
        ax = fig.add_subplot(grid[1, :], sharex=top)
        ax.text(0.5, 0.5, "no required output", ha="center", va="center", transform=ax.transAxes)
        ax.set_xlabel("time (h)")

    if has_integrals:
        ax = fig.add_subplot(grid[nrows + 1, :])
        for state, kinds in integrals.items():
            for kind, marker in (("L", "o"), ("D", "s")):
                v = kinds[kind]
                if v:
                    ax.plot(range(1, len(v) + 1), v, marker=marker, ms=3, lw=0.8,
                            label=f"{state} {'light' if kind == 'L' else 'dark'}")
        ax.set_xlabel("phase number (light and dark phases counted separately)")
        ax.set_ylabel("integral per phase")
        ax.set_title("light/dark integrals (IntegratedL/IntegratedD files)", fontsize=9, loc="left")
        ax.legend(fontsize=7, ncol=4)
        ax.grid(True, lw=0.3, alpha=0.6)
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
            print(f"report.py: cannot find {what} (run directory {run_dir}, search directory {args.models})",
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
    env = read_environment(run_dir, args.models)
    lights_on, dark_spans = light_switches(time, light, env)
    row_of_time = {text: r for r, text in enumerate(time_text)}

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
        series.append((name, description, values, [p for p, _ in peaks]))
        columns.append((name, text))
        rows.append(summarise(name, peaks, time, values, row_of_time, lights_on, env))

    integrals = read_integrals(run_dir)
    print(f"run {run_dir}: {len(time_text)} recorded steps"
          + (f", t = {time_text[0]} to {time_text[-1]} h" if time_text else "")
          + f", {len(lights_on)} lights-on")
    print_table(rows, sys.stdout)
    print_integrals(integrals, sys.stdout)
    write_csv(table_path, time_text, light_text, columns)
    draw(picture, run_dir, time, light, dark_spans, series, integrals)
    print(f"\nwrote {picture} and {table_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
