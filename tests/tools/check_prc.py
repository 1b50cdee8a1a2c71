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


def prc_rows(out):
    return read_csv(os.path.join(out, "prc.csv"))


class Prc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = fresh("eight")
        # The clock engine for the iPRC takes half a minute under the sanitizers.
        cls.iprc = not os.environ.get("SIMDRIVER_SANITIZED")
        cls.made = tool("simdriver-prc", "--quiet", "--pulses", "8", *([] if cls.iprc else ["--no-iprc"]),
                        "--out", cls.out, entrained())

    def test_eight_pulses_over_one_cycle_read_at_steady_state(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        rows = prc_rows(self.out)
        self.assertEqual([r["run"] for r in rows], ["control"] + [f"pulse{i:02d}" for i in range(1, 9)])
        control, pulses = rows[0], rows[1:]
        tau = float(control["period_free_h"])
        self.assertTrue(20 < tau < 28, tau)
        starts = [float(r["pulse_start_h"]) for r in pulses]
        steps = [b - a for a, b in zip(starts, starts[1:])]
        # Evenly over one cycle, from one cycle after the release at 24 * 10 h.
        self.assertTrue(all(math.isclose(s, steps[0], abs_tol=1e-9) for s in steps), steps)
        self.assertAlmostEqual(8 * steps[0], tau, delta=0.05)
        self.assertAlmostEqual(starts[0] - 240, 8 * steps[0], delta=1e-9)
        for r in pulses:
            with self.subTest(r["run"]):
                self.assertEqual((r["status"], r["reason"]), ("settled", ""))
                self.assertAlmostEqual(float(r["pulse_end_h"]) - float(r["pulse_start_h"]), 1.0, delta=1e-9)
                self.assertTrue(-tau / 2 < float(r["shift_h"]) <= tau / 2, r["shift_h"])
                self.assertEqual(r["shift_h"], r["last_shift_h"])
                self.assertLessEqual(abs(float(r["shift_change_h"])), 0.01)
                self.assertGreaterEqual(int(r["cycles"]), 5)
        # CT 0 is the subjective dawn after the last lights-on at 216 h: the first pulse, one
        # free-running cycle after the release, comes at CT 0 give or take the period's change.
        cts = [float(r["pulse_ct_h"]) for r in pulses]
        self.assertLess(min(cts[0], 24 - cts[0]), 0.1, cts[0])
        for a, b in zip(cts, cts[1:]):
            self.assertAlmostEqual((b - a) % 24, 3.0, delta=0.05)
        # Light pulses ten times the entraining light do move the clock.
        self.assertGreater(max(abs(float(r["shift_h"])) for r in pulses), 4)

    def test_figures_are_the_batch_summary_of_the_runs_it_names(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        runs = read_csv(os.path.join(self.out, "sweep.csv"))
        # The batch again, against the kept control, at the tolerances the kept summary states.
        with open(os.path.join(self.out, "summary.csv"), encoding="utf-8") as f:
            kept = f.read()
        stated = re.match(r"# tolerances: relative (\S+); absolute (\S+); steps at most (\S+) h", kept)
        self.assertIsNotNone(stated)
        tolerances = ["--reltol", stated[1], "--abstol", stated[2], "--max-step", stated[3]]
        self.assertEqual(tolerances[1:4:2], ["0.0001", "1e-06"])
        batch = subprocess.run([os.path.join(ARGS.bin, "simdriver-batch"), "--quiet", *tolerances, "--control",
                                "control", os.path.abspath(entrained()), "sweep.csv"],
                               capture_output=True, text=True, timeout=WAIT, cwd=self.out)
        self.assertEqual(batch.returncode, 0, batch.stderr)
        self.assertEqual(kept, batch.stdout)
        summary = {r["run"]: r for r in read_csv(os.path.join(self.out, "summary.csv")) if r["output"] == "MnPo"}
        prc = {r["run"]: r for r in prc_rows(self.out)}
        tau0 = float(prc["pulse02"]["pulse_start_h"]) - float(prc["pulse01"]["pulse_start_h"])
        for run in runs:
            with self.subTest(run["run"]):
                row, mine = prc[run["run"]], summary[run["run"]]
                # Every run: 10 cycles of 12:12 at the base's light level, then darkness alone.
                self.assertEqual([float(run[c]) for c in ("switch_time", "constant_light_length", "cycle_period",
                                                          "light_duration", "phase_offset")], [240, 0, 24, 12, 0])
                for mine_column, column in (("pulse_ct_h", "pulse_ct_h"), ("shift_h", "shift_h"),
                                            ("shift_cycles", "cycles"), ("shift_status", "status")):
                    self.assertEqual(row[column], mine[mine_column], column)
                # Read K cycles after its pulse, K one of --after auto's steps, the run going on
                # one cycle more; and at least K cycles read.
                after = (240 + float(run["extra_dark_time"]) - float(run["pulse_end"])) / (8 * tau0) - 1
                self.assertIn(round(after), (5, 10, 20, 40))
                self.assertAlmostEqual(after, round(after), delta=0.01)
                self.assertGreaterEqual(int(row["cycles"]), round(after))

    def test_a_local_dask_cluster_gives_the_same_curve(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        out = fresh("eight_local")
        p = tool("simdriver-prc", "--quiet", "--pulses", "8", "--local", "2", "--no-iprc", "--out", out, entrained())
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
        # Beside it the light iPRC x the dose, from simdriver-cycle on the kept control.
        if not self.iprc:
            self.assertFalse(os.path.exists(os.path.join(self.out, "iprc_curve.csv")))
            return
        curve = read_csv(os.path.join(self.out, "iprc_curve.csv"))
        self.assertEqual(len(curve), 240)
        with open(os.path.join(self.out, "cycle", "cycle.csv"), encoding="utf-8") as f:
            self.assertIn("# run_directory = control\n", f.read())


class WeakPulses(unittest.TestCase):
    """Pulses of 0.001 light-hours on the limit cycle (ten free-running cycles after the release),
    at tight tolerances and read at steady state, move the clock by the light iPRC x the dose."""

    def test_shifts_are_the_iprc_times_the_dose(self):
        out = fresh("weak")
        # MnRt's peaks, larger than MnPo's against the six decimals of the values they are read
        # from, put the shifts within 5e-5 h of the runs' own.
        p = tool("simdriver-prc", "--quiet", "--free-cycles", "10", "--output", "MnRt", "--pulse-level", "0.01",
                 "--pulse-length", "0.1", "--reltol", "1e-10", "--abstol", "1e-12", "--max-step", "0.05",
                 "--settle", "0.0001", "--out", out, entrained())
        self.assertIn(p.returncode, (0, 1), p.stderr)
        curve = sorted((float(r["pulse_ct_h"]), float(r["iprc_shift_h"]))
                       for r in read_csv(os.path.join(out, "iprc_curve.csv")))
        largest = max(abs(s) for _, s in curve)
        self.assertAlmostEqual(largest, 0.001 * 8.73, delta=0.001 * 0.01)
        cts = [c for c, _ in curve]
        pulses = [r for r in prc_rows(out) if r["run"] != "control"]
        self.assertEqual(len(pulses), 12)
        for r in pulses:
            with self.subTest(r["run"]):
                ct = float(r["pulse_ct_h"])
                shift = float(r["shift_h"] or r["last_shift_h"])
                # The curve at 0.1 h steps, linearly between its points (1e-4 of its largest value).
                k = next((i for i, c in enumerate(cts) if c > ct), len(cts))
                (c0, s0), (c1, s1) = curve[k - 1], curve[k % len(curve)]
                c1 += 24 if k == len(cts) else 0
                c0 -= 24 if k == 0 else 0
                want = s0 + (s1 - s0) * (ct - c0) / (c1 - c0)
                self.assertLessEqual(abs(shift - want), 0.02 * largest, (ct, shift, want))


class SteadyState(unittest.TestCase):
    """Six pulses, the last at CT 20, where a shift read five cycles after the pulse is still
    moving: at tolerances that keep a free-running phase to 0.003 h over 20 cycles."""

    TIGHT = ("--reltol", "1e-6", "--abstol", "1e-8")

    def curve(self, name, *options):
        out = fresh(name)
        p = tool("simdriver-prc", "--quiet", "--pulses", "6", "--no-iprc", *self.TIGHT, *options, "--out", out,
                 entrained())
        return p, {r["run"]: r for r in prc_rows(out)}

    def test_markers_agree_at_steady_state_and_not_before(self):
        settled = {}
        for marker in ("MnPo", "McPo", "G"):
            p, rows = self.curve(f"marker_{marker}", "--output", marker)
            self.assertEqual(p.returncode, 0, p.stderr)
            settled[marker] = rows
        for run in settled["MnPo"]:
            if run == "control":
                continue
            with self.subTest(run):
                shifts = [float(settled[m][run]["shift_h"]) for m in settled]
                self.assertLessEqual(max(shifts) - min(shifts), 0.01, shifts)
        # Read five cycles after the pulse, the CT 20 shift is unsettled, and the markers' last
        # shifts are far apart.
        early = {}
        for marker in ("MnPo", "G"):
            p, rows = self.curve(f"early_{marker}", "--output", marker, "--max-after", "5")
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
            self.assertIn("pulsed runs have no settled shift (", p.stderr)
            early[marker] = rows["pulse06"]
        for marker, row in early.items():
            with self.subTest(marker):
                self.assertEqual((row["status"], row["shift_h"]), ("unsettled", ""))
                self.assertIn("the shift changed by", row["reason"])
                self.assertAlmostEqual(float(row["last_shift_h"]) - float(row["previous_shift_h"]),
                                       float(row["shift_change_h"]), delta=1e-9)
        self.assertGreater(abs(float(early["MnPo"]["last_shift_h"]) - float(early["G"]["last_shift_h"])), 0.3)

    def test_after_2_reads_two_cycles(self):
        p, rows = self.curve("after_2", "--after", "2")
        self.assertIn(p.returncode, (0, 1), p.stderr)
        for run, row in rows.items():
            if run == "control":
                continue
            with self.subTest(run):
                self.assertIn(row["status"], ("settled", "unsettled"))
                self.assertIn(int(row["cycles"]), (2, 3))
                self.assertEqual(row["shift_h"] == "", row["status"] == "unsettled")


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
            ("--after 0", "simdriver-prc", [], ["--after", "0", entrained()], 2,
             "simdriver-prc: argument --after: expected a whole number of at least 1, not '0' (see simdriver-prc"),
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
        # A failed curve leaves no --out behind.
        self.assertFalse(os.path.exists(os.path.join(ARGS.scratch, "nope")))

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
