#!/usr/bin/python3
"""simdriver-prc end to end through simdriver-batch and a local Dask cluster; the tools' messages.

Example: check_prc.py --bin build/bin --examples examples --scratch /tmp/prc-checks
"""
import csv
import math
import os
import re
import shutil
import subprocess
import sys
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_args  # noqa: E402

ARGS = None
WAIT = 300


def tool(name, *args, python=()):
    return subprocess.run([sys.executable, *python, os.path.join(ARGS.bin, name), *args],
                          capture_output=True, text=True, timeout=WAIT)


def fresh(name):
    path = os.path.join(ARGS.scratch, name)
    shutil.rmtree(path, ignore_errors=True)
    return path


def read_csv(path):
    with open(path, encoding="utf-8") as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


def entrained():
    return os.path.join(ARGS.examples, "entrained")


class Prc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = fresh("eight")
        cls.made = tool("simdriver-prc", "--quiet", "--pulses", "8", "--out", cls.out, entrained())

    def test_eight_pulses_over_one_cycle(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        rows = read_csv(os.path.join(self.out, "prc.csv"))
        self.assertEqual([r["run"] for r in rows], ["control"] + [f"pulse{i:02d}" for i in range(1, 9)])
        control, pulses = rows[0], rows[1:]
        tau = float(control["period_free_h"])
        self.assertTrue(20 < tau < 28, tau)
        starts = [float(r["pulse_start_h"]) for r in pulses]
        steps = [b - a for a, b in zip(starts, starts[1:])]
        # Evenly over one cycle, from one cycle after the release at 24 * 10 h.
        self.assertTrue(all(math.isclose(s, steps[0], abs_tol=1e-9) for s in steps), steps)
        self.assertAlmostEqual(8 * steps[0], tau, delta=0.5)
        self.assertAlmostEqual(starts[0] - 240, 8 * steps[0], delta=1e-9)
        for r in pulses:
            with self.subTest(r["run"]):
                self.assertEqual(r["status"], "ok")
                self.assertAlmostEqual(float(r["pulse_end_h"]) - float(r["pulse_start_h"]), 1.0, delta=1e-9)
                self.assertTrue(0 <= float(r["pulse_ct"]) < 24, r["pulse_ct"])
                self.assertTrue(-tau / 2 < float(r["shift_h"]) <= tau / 2, r["shift_h"])
        cts = [float(r["pulse_ct"]) for r in pulses]
        for a, b in zip(cts, cts[1:]):
            self.assertAlmostEqual((b - a) % 24, 3.0, delta=0.1)
        # Light pulses ten times the entraining light do move the clock.
        self.assertGreater(max(abs(float(r["shift_h"])) for r in pulses), 0.25)

    def test_figures_are_the_batch_summary_of_the_runs_it_names(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        runs = read_csv(os.path.join(self.out, "sweep.csv"))
        # The batch again at the tolerances the summary the tool kept says its runs had.
        with open(os.path.join(self.out, "summary.csv"), encoding="utf-8") as f:
            stated = re.match(r"# tolerances: relative (\S+); absolute (\S+); steps at most (\S+) h", f.readline())
        self.assertIsNotNone(stated)
        tolerances = ["--reltol", stated[1], "--abstol", stated[2], "--max-step", stated[3]]
        batch = subprocess.run([os.path.join(ARGS.bin, "simdriver-batch"), "--quiet", *tolerances, entrained(),
                                os.path.join(self.out, "sweep.csv")], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(batch.returncode, 0, batch.stderr)
        summary = {r["run"]: r for r in csv.DictReader(l for l in batch.stdout.splitlines() if not l.startswith("#")) if r["output"] == "MnPo"}
        prc = {r["run"]: r for r in read_csv(os.path.join(self.out, "prc.csv"))}
        self.assertEqual(set(prc), set(summary))
        tau, p = float(prc["control"]["period_free_h"]), float(summary["control"]["last_peak_h"])
        zt_p = float(summary["control"]["peak_zt_h"])
        for run in runs:
            with self.subTest(run["run"]):
                row = prc[run["run"]]
                # Every run: 10 cycles of 12:12 at the base's light level, then darkness alone.
                self.assertEqual([float(run[c]) for c in ("switch_time", "constant_light_length", "cycle_period",
                                                          "light_duration", "phase_offset")], [240, 0, 24, 12, 0])
                self.assertEqual(run["extra_dark_time"], runs[0]["extra_dark_time"])
                self.assertEqual(row["last_peak_h"], summary[run["run"]]["last_peak_h"])
                if run["run"] == "control":
                    self.assertEqual(float(run["pulse_level"]), 0)
                    continue
                self.assertEqual((float(row["pulse_start_h"]), float(row["pulse_end_h"]), float(run["pulse_level"])),
                                 (float(run["pulse_start"]), float(run["pulse_end"]), 1.0))
                # CT 0 is the control's subjective dawn, its last peak being at its entrained phase.
                ct = (zt_p + (float(row["pulse_start_h"]) - p) * 24 / tau) % 24
                self.assertAlmostEqual(float(row["pulse_ct"]), ct, delta=1e-9)
                # The shift of the last peak, a cycle either way being no shift.
                shift = float(row["shift_h"])
                whole = (p - float(row["last_peak_h"]) - shift) / tau
                self.assertAlmostEqual(whole, round(whole), delta=1e-9)
                # The run lasts more than five cycles after its pulse, plus one.
                self.assertGreater(240 + float(run["extra_dark_time"]) - float(run["pulse_end"]), 6 * tau - 0.5)

    def test_a_local_dask_cluster_gives_the_same_curve(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        out = fresh("eight_local")
        p = tool("simdriver-prc", "--quiet", "--pulses", "8", "--local", "2", "--out", out, entrained())
        self.assertEqual(p.returncode, 0, p.stderr)
        for name in ("prc.csv", "summary.csv"):
            with open(os.path.join(self.out, name), "rb") as a, open(os.path.join(out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_draws_the_curve(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        with open(os.path.join(self.out, "prc.png"), "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(png), 10000)


class Messages(unittest.TestCase):
    def test_refusals_are_one_line(self):
        grid = ["--grid", "trPo=31:32:2", entrained()]
        # (label, tool, python options, arguments, status, the message's text); python -S leaves
        # out Debian's packages, as on a machine without them.
        cases = [
            ("prc without numpy", "simdriver-prc", ["-S"], ["--out", fresh("no_numpy"), entrained()], 1,
             "simdriver-prc: needs numpy: install the Debian package python3-numpy"),
            ("sweep without distributed", "simdriver-sweep", ["-S"], ["--local", "1", *grid], 1,
             "simdriver-sweep: needs Dask's distributed package: install the Debian package python3-distributed"),
            ("an output the base does not require", "simdriver-prc", [],
             ["--quiet", "--output", "Nope", "--out", fresh("nope"), entrained()], 2,
             "simdriver-prc: --output Nope is not a required output of the base (its .ops); it requires G, MnRo,"),
            ("a grid name the batch refuses", "simdriver-sweep", [], ["--local", "1", "--grid", "trP0=1:2:2",
                                                                       entrained()], 2,
             "simdriver-sweep: simdriver-batch: --grid \"trP0=1:2:2\": \"trP0\" names no state, parameter"),
        ]
        for label, name, python, args, status, message in cases:
            with self.subTest(label):
                p = tool(name, *args, python=python)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith(message), p.stderr)

    def test_help_shows_an_example(self):
        for name in ("simdriver-prc", "simdriver-sweep"):
            with self.subTest(name):
                p = tool(name, "--help")
                self.assertEqual(p.returncode, 0)
                self.assertIn(f"\n  {name} ", p.stdout)


def main():
    global ARGS
    ARGS, rest = check_args.parse(__doc__)
    try:
        import distributed  # noqa: F401
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        print("skipped: no numpy, matplotlib or Dask (python3-numpy, python3-matplotlib, python3-distributed)")
        return 77
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
