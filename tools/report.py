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


def read_pairs(path):
    pairs = []
    if not os.path.isfile(path):
        return pairs
    for line in read_lines(path):
        fields = line.split()
        if len(fields) >= 2:
            pairs.append((to_number(fields[0]), to_number(fields[1])))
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


def major_peaks(peaks, values):
    """Peaks above the series' midrange; the small turns of a flat trough or a flat top are left out."""
    finite = values[np.isfinite(values)]
    if len(finite) == 0:
        return []
    mid = 0.5 * (finite.min() + finite.max())
    kept = []
    for t, v in peaks:
        if not (math.isfinite(t) and math.isfinite(v)) or v <= mid:
            continue
        # A level top is reported twice; it is one peak.
        if kept and v == kept[-1][1] and t - kept[-1][0] < 2.0:
            continue
        kept.append((t, v))
    return kept


def summarise(name, peaks, values, lights_on):
    main = major_peaks(peaks, values)
    row = {"output": name, "peaks": len(peaks), "cycles": 0, "period": None, "last_peak": None, "phase": None}
    if len(main) >= 2:
        first = main[max(0, len(main) - 1 - CYCLES_FOR_PERIOD)][0]
        row["cycles"] = min(CYCLES_FOR_PERIOD, len(main) - 1)
        row["period"] = (main[-1][0] - first) / row["cycles"]
    if main:
        last = main[-1][0]
        row["last_peak"] = last
        before = [t for t in lights_on if t <= last]
        if before:
            row["phase"] = last - before[-1]
            row["lights_on"] = before[-1]
    return row


def print_table(rows, out):
    header = f"{'output':<22} {'peaks':>5} {'period (h)':>17} {'last peak (h)':>13} {'after lights-on (h)':>27}"
    print(header, file=out)
    print("-" * len(header), file=out)
    for r in rows:
        period = f"{r['period']:.2f} ({r['cycles']} cycles)" if r["period"] is not None else "-"
        last = f"{r['last_peak']:.2f}" if r["last_peak"] is not None else "-"
        if r["phase"] is not None:
            phase = f"{r['phase']:.2f} (on at {r['lights_on']:.2f})"
        elif r["last_peak"] is not None:
            phase = "no lights-on before it"
        else:
            phase = "-"
        print(f"{r['output']:<22} {r['peaks']:>5} {period:>17} {last:>13} {phase:>27}", file=out)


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
        peaks = read_pairs(value_path + "Peaks")
        series.append((name, description, values, peaks))
        columns.append((name, text))
        rows.append(summarise(name, peaks, values, lights_on))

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
