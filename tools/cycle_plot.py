#!/usr/bin/python3
"""simdriver-cycle-plot: cycle.png from the tables simdriver-cycle wrote.

Four panels: the required outputs over one cycle against circadian time (each relative to
its largest value), the light iPRC (advances positive), the Floquet multipliers in the complex
plane with the unit circle, and the 20 parameters of largest |dln tau/dln p| and |dpsi/dln p|.
Every number comes from the tables; this tool only draws them.
"""

import csv
import math
import os
import sys

_here = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [os.path.join(_here, os.pardir, "share", "simdriver", "python"), _here]
from simdriver_tools import cli, programs  # noqa: E402

PROG = "simdriver-cycle-plot"

EXAMPLE = """\
example:
  simdriver-cycle-plot --csv build/cycle-entrained --out cycle.png
"""


class PlotError(cli.ToolError):
    pass


def read_table(directory, name):
    """The rows of one table (dicts by column), its # key = value lines apart."""
    path = os.path.join(directory, name)
    try:
        with open(path, encoding="utf-8", newline="") as f:
            lines = [line for line in f if not line.startswith("#")]
    except OSError as e:
        raise PlotError(f"cannot read {path}: {e.strerror}")
    return list(csv.DictReader(lines))


def number(text):
    return float(text) if text not in ("", None) else None


def by_condition(rows):
    grouped = {}
    for r in rows:
        grouped.setdefault(r["condition"], []).append(r)
    return grouped


def time_axis(rows):
    """CT where the table has it, else the phase in hours, with the axis label."""
    if rows and all(r["ct_h"] != "" for r in rows):
        return [number(r["ct_h"]) for r in rows], "circadian time (h)"
    return [number(r["phase_h"]) for r in rows], "phase (h after the marker's maximum or lights-on)"


def in_order(xs, ys):
    """The points sorted along x, so that a curve that wraps at CT 24 is drawn in one sweep."""
    pairs = sorted(zip(xs, ys))
    return [p[0] for p in pairs], [p[1] for p in pairs]


STYLE = {"free": "-", "entrained": "--"}


def plt_colours(count):
    """One colour per output, distinct for up to 20."""
    import matplotlib
    cmap = matplotlib.colormaps["tab20"]
    return [cmap(k % 20) for k in range(count)]


def draw_orbit(ax, orbit, outputs):
    groups = by_condition(orbit)
    colours = plt_colours(len(outputs))
    largest = {o: max((abs(number(r[o])) for r in orbit), default=0) or 1 for o in outputs}
    labels = set()
    for condition, rows in groups.items():
        x, label = time_axis(rows)
        labels.add(label)
        for k, o in enumerate(outputs):
            xs, ys = in_order(x, [number(r[o]) / largest[o] for r in rows])
            ax.plot(xs, ys, STYLE.get(condition, ":"), color=colours[k],
                    label=o if condition == "free" or "free" not in groups else None)
    ax.set_xlabel(" / ".join(sorted(labels)))
    ax.set_ylabel("relative to its largest value")
    ax.set_title("orbit: free (solid), entrained (dashed)")
    if outputs:
        ax.legend(fontsize=6, ncol=2)


def draw_iprc(ax, iprc):
    if not iprc:
        ax.text(0.5, 0.5, "no limit cycle: no phase response", ha="center", va="center",
                transform=ax.transAxes)
        ax.set_axis_off()
        return
    x, label = time_axis(iprc)
    xs, ys = in_order(x, [number(r["light"]) for r in iprc])
    ax.plot(xs, ys, color="C3")
    ax.axhline(0, color="0.6", lw=0.8)
    ax.set_xlabel(label)
    ax.set_ylabel("h of advance per unit light-hour")
    ax.set_title("light iPRC of the free cycle (advances positive)")


def draw_multipliers(ax, floquet):
    t = [2 * math.pi * k / 360 for k in range(361)]
    ax.plot([math.cos(a) for a in t], [math.sin(a) for a in t], color="0.6", lw=0.8)
    for k, (condition, rows) in enumerate(by_condition(floquet).items()):
        points = [(number(r["real"]), number(r["imag"])) for r in rows if r["real"] != ""]
        ax.plot([p[0] for p in points], [p[1] for p in points], "o" if condition == "free" else "x",
                color=f"C{k}", ms=4, label=condition)
    ax.set_aspect("equal")
    ax.set_xlabel("real")
    ax.set_ylabel("imaginary")
    ax.set_title("Floquet multipliers and the unit circle")
    ax.legend(fontsize=7)


def draw_bars(ax, sensitivity, column, title):
    rows = [r for r in sensitivity if r[column] != ""]
    rows.sort(key=lambda r: abs(number(r[column])), reverse=True)
    rows = rows[:20]
    if not rows:
        ax.text(0.5, 0.5, f"no {column}", ha="center", va="center", transform=ax.transAxes)
        ax.set_axis_off()
        return
    values = [number(r[column]) for r in rows]
    ax.barh(range(len(rows)), values, color=["C0" if v >= 0 else "C3" for v in values])
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels([r["parameter"] for r in rows], fontsize=7)
    ax.invert_yaxis()
    ax.axvline(0, color="0.6", lw=0.8)
    ax.set_title(title)


def main(argv=None):
    parser = cli.Parser(PROG, version_from=lambda: programs.find_program("simdriver-cycle", quiet=True),
                        description=__doc__ + "\nOptions: --name VALUE or --name=VALUE.", epilog=EXAMPLE)
    parser.add_argument("--csv", required=True, metavar="DIR", help="where simdriver-cycle wrote its tables")
    parser.add_argument("--out", required=True, metavar="PNG", help="the picture to write")
    args = parser.parse_args(argv)
    try:
        _, plt = cli.plotting()
        orbit = read_table(args.csv, "orbit.csv")
        cycle = read_table(args.csv, "cycle.csv")
        floquet = read_table(args.csv, "floquet.csv")
        iprc = read_table(args.csv, "iprc.csv")
        sensitivity = read_table(args.csv, "sensitivity.csv")
        with open(os.path.join(args.csv, "orbit.csv"), encoding="utf-8", newline="") as f:
            header = next(csv.reader(line for line in f if not line.startswith("#")))
        # The required outputs follow the 3 leading columns and the states, which end where
        # the outputs begin: the columns orbit_summary.csv lists as outputs.
        summary = read_table(args.csv, "orbit_summary.csv")
        outputs = list(dict.fromkeys(r["name"] for r in summary if r["kind"] == "output"))
        outputs = [o for o in outputs if o in header]

        fig = plt.figure(figsize=(15, 9))
        grid = fig.add_gridspec(2, 3)
        draw_orbit(fig.add_subplot(grid[0, 0]), orbit, outputs)
        draw_iprc(fig.add_subplot(grid[0, 1]), iprc)
        draw_multipliers(fig.add_subplot(grid[0, 2]), floquet)
        draw_bars(fig.add_subplot(grid[1, 0:2]), sensitivity, "dlntau_dlnp",
                  "20 largest |dln tau / dln p| (free)")
        draw_bars(fig.add_subplot(grid[1, 2]), sensitivity, "dpsi_dlnp",
                  "20 largest |dpsi / dln p| (entrained), h")
        status = ", ".join(f"{r['condition']}: {r['status']}"
                           + (f", tau {float(r['period_h']):.4f} h" if r["condition"] == "free" and r["period_h"] else "")
                           + (f", psi {float(r['psi_h']):.3f} h" if r["psi_h"] else "") for r in cycle)
        fig.suptitle(status)
        fig.tight_layout()
        fig.savefig(args.out, dpi=90)
    except (OSError, KeyError, ValueError, StopIteration) as e:
        if isinstance(e, OSError) and e.filename == args.out:
            raise
        raise PlotError(f"the tables in {args.csv} are not simdriver-cycle's: {e}")
    return 0


if __name__ == "__main__":
    cli.main_wrapper(PROG, main)
