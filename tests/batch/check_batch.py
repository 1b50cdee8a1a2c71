#!/usr/bin/python3
"""End-to-end checks of simdriver-batch and simdriver-summary through the real binaries.

Example: check_batch.py --bin build/bin --examples examples --scratch /tmp/batch-checks
"""
import csv
import io
import os
import shutil
import subprocess
import sys
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_args  # noqa: E402

ARGS = None
MODEL = "tamzel03_b"


def run(cmd, cwd=None, check=True):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=600)
    if check and p.returncode != 0:
        raise AssertionError(f"{cmd} exited {p.returncode}:\n{p.stderr}")
    return p


def rows_of(text):
    """The rows of a CSV text, its '#' lines (a summary's tolerances and definitions) left out."""
    return list(csv.reader(line for line in io.StringIO(text) if not line.startswith("#")))


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


RECORD = ".simdriver-run"


def record_lines(path):
    """{key: value} of a run record's lines."""
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").partition(" = ")[::2] for line in f if not line.startswith("#"))


def batch(*args, check=True):
    return run([os.path.join(ARGS.bin, "simdriver-batch"), "--quiet", *args], check=check)


# Twenty runs: light levels and a transcription rate, one run changing the starting state.
SWEEP = "run,light_level,trPo,MnPo\n" + "".join(
    f"r{i:02d},{0.02 * (i + 1):.2f},{28 + 0.4 * i:.1f},{0.3 + 0.01 * i:.2f}\n" for i in range(20))


class Batch(unittest.TestCase):
    def test_sweep_equals_separate_runs_and_their_summaries(self):
        base = check_args.base_dir(ARGS, "twenty_base")
        write(os.path.join(base, "sweep.csv"), SWEEP)
        kept = os.path.join(ARGS.scratch, "twenty_kept")
        shutil.rmtree(kept, ignore_errors=True)
        # At simdriver's own tolerances the batch makes simdriver's runs, byte for byte.
        own = ["--reltol", "0.01", "--abstol", "0.001", "--max-step", "1"]
        text = batch(*own, "--keep", kept, "--jobs", "4", base, os.path.join(base, "sweep.csv")).stdout
        self.assertTrue(text.startswith("# tolerances: relative 0.01; absolute 0.001; steps at most 1 h\n"), text[:200])
        summary = rows_of(text)
        header, body = summary[0], summary[1:]
        self.assertEqual(header[:5], ["run", "light_level", "trPo", "MnPo", "output"])
        outputs = len(set(r[4] for r in body))
        self.assertEqual(len(body), 20 * outputs)
        sweep = rows_of(SWEEP)
        for i, (run_id, *values) in enumerate(sweep[1:]):
            with self.subTest(run=run_id):
                # The same run by hand: the base with the row's settings appended to .vals.
                alone = check_args.fresh(ARGS, f"twenty_alone/{run_id}")
                for ext in ("vals", "int", "ops"):
                    shutil.copy(os.path.join(base, f"{MODEL}.{ext}"), alone)
                with open(os.path.join(alone, f"{MODEL}.vals"), "a", encoding="utf-8") as f:
                    for name, value in zip(sweep[0][1:], values):
                        f.write(f"{name}={value}\n")
                run([os.path.join(ARGS.bin, "simdriver")], cwd=alone)
                results = sorted(f for f in os.listdir(alone) if not f.startswith(MODEL) and f != RECORD)
                run([os.path.join(ARGS.bin, "simdriver-summary"), alone])
                with open(os.path.join(alone, "summary.csv"), encoding="utf-8") as f:
                    alone_rows = rows_of(f.read())
                self.assertEqual(alone_rows[0], header[4:])
                mine = [r for r in body if r[0] == run_id]
                self.assertEqual([r[:4] for r in mine], [[run_id, *values]] * len(mine))
                self.assertEqual([r[4:] for r in mine], alone_rows[1:])
                self.assertTrue(all(r[5] == "ok" for r in mine))
                # The kept result files are the separate run's, byte for byte.
                self.assertGreater(len(results), 30)
                for name in results:
                    with open(os.path.join(alone, name), "rb") as a, open(os.path.join(kept, run_id, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)
                # So is the record, but for the program that made it: the kept .vals it names
                # is the separate run's, and the other inputs came from the same places.
                records = [record_lines(os.path.join(d, RECORD)) for d in (alone, os.path.join(kept, run_id))]
                self.assertEqual(records[0].pop("program"), "simdriver 1.0.0")
                self.assertEqual(records[1].pop("program"), "simdriver-batch 1.0.0")
                self.assertEqual(records[0], records[1])

    def test_tight_tolerances_summarise_like_their_kept_files(self):
        # Steps around a light switch get shorter than the six decimals of a written time.
        base = check_args.base_dir(ARGS, "tight")
        sweep = os.path.join(base, "sweep.csv")
        write(sweep, "run,trPo\na,31.8\n")
        kept = os.path.join(base, "kept")
        rows = rows_of(batch("--reltol", "1e-8", "--abstol", "1e-10", "--keep", kept, base, sweep).stdout)
        with open(os.path.join(kept, "a", "Time"), encoding="utf-8") as f:
            times = f.read().split()
        self.assertLess(len(set(times)), len(times), "no written time repeats: the case is not exercised")
        self.assertTrue(all(r[3] == "ok" and r[6] != "" for r in rows[1:]), rows[1:])
        run([os.path.join(ARGS.bin, "simdriver-summary"), os.path.join(kept, "a")])
        with open(os.path.join(kept, "a", "summary.csv"), encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(rows_of(text)[1:], [r[2:] for r in rows[1:]])
        # Summarised from its own files, the kept run states the tolerances it was made with.
        self.assertTrue(text.startswith("# tolerances: relative 1e-08; absolute 1e-10; steps at most 1 h\n"),
                        text[:200])
        with open(os.path.join(kept, "a", "settings.txt"), encoding="utf-8") as f:
            self.assertIn("tolerances = relative 1e-08, absolute 1e-10, steps at most 1 h\n", f.read())

    def test_shards_make_the_whole_in_row_order(self):
        base = check_args.base_dir(ARGS, "shards")
        sweep = os.path.join(base, "sweep.csv")
        write(sweep, SWEEP)
        whole_text = batch(base, sweep).stdout
        # The batch's own default tolerances, stated where every shard's summary opens.
        self.assertTrue(whole_text.startswith("# tolerances: relative 0.0001; absolute 1e-06; steps at most 1 h\n"),
                        whole_text[:200])
        whole = rows_of(whole_text)
        parts = [rows_of(batch("--shard", f"{k}/3", "--jobs", "2", base, sweep).stdout) for k in (1, 2, 3)]
        for part in parts:
            self.assertEqual(part[0], whole[0])
        order = [r[0] for r in rows_of(SWEEP)[1:]]
        merged = sorted((row for part in parts for row in part[1:]), key=lambda r: order.index(r[0]))
        self.assertEqual(merged, whole[1:])
        for k, part in enumerate(parts, start=1):
            runs = list(dict.fromkeys(r[0] for r in part[1:]))
            self.assertEqual(runs, order[k - 1::3])

    def test_a_blow_up_fails_alone(self):
        base = check_args.base_dir(ARGS, "blow_up")
        good = os.path.join(base, "good.csv")
        bad = os.path.join(base, "bad.csv")
        write(good, "run,tmc_MnPo\na,0.5705\nc,0.6\n")
        write(bad, "run,tmc_MnPo\na,0.5705\nboom,-100\nc,0.6\n")
        p = batch("--jobs", "3", base, bad, check=False)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr.strip().splitlines()[-1], "simdriver-batch: 1 of 3 runs failed")
        rows = rows_of(p.stdout)
        boom = [r for r in rows[1:] if r[0] == "boom"]
        self.assertTrue(boom and all(r[3] == "failed" and "The integration stopped at t = " in r[4] for r in boom))
        self.assertTrue(all(cell == "" for r in boom for cell in r[5:]))
        self.assertEqual([r for r in rows[1:] if r[0] != "boom"], rows_of(batch(base, good).stdout)[1:])
        # For the tools that merge summaries, the counts in a line of their own.
        p = batch("--warning-counts", base, bad, check=False)
        self.assertEqual((p.returncode, p.stderr.strip().splitlines()[-2]), (1, "run-count 3 1"), p.stderr)

    def test_warnings_come_once_per_sweep(self):
        base = check_args.base_dir(ARGS, "warnings")
        with open(os.path.join(base, f"{MODEL}.vals"), "a", encoding="utf-8") as f:
            f.write("trP0=3\n")
        sweep = os.path.join(base, "sweep.csv")
        # Run b's pulse level meets the base's empty pulse window: a warning of that run alone.
        write(sweep, "run,pulse_level\na,0\nb,2\nc,0\n")
        lines = batch("--jobs", "3", base, sweep).stderr.splitlines()
        typo = [l for l in lines if '"trP0" names no state, parameter or environment value' in l]
        pulse = [l for l in lines if "the light pulse never comes on" in l]
        self.assertEqual(len(typo), 1, lines)
        self.assertEqual(len(pulse), 1, lines)
        self.assertTrue(pulse[0].endswith("(in 1 of 3 runs)"), pulse[0])

    def test_bad_sweep_files_stop_before_anything_runs(self):
        base = check_args.base_dir(ARGS, "bad_sweeps")
        cases = [
            ("unknown column", "run,trPo,trP0\na,1,2\n", "bad.csv:1:3: \"trP0\" names no state, parameter or environment value of the model (did you mean \"trPo\"?)"),
            ("bad number", "run,trPo\na,1\nb,1.5.2\n", "bad.csv:3:2: expected a finite decimal number for \"trPo\", found \"1.5.2\""),
            ("empty file", "", "bad.csv:1:1: the file is empty; expected a header row \"run,<name>,...\""),
            ("ragged row", "run,trPo,light_level\na,1,0.1\nb,2\n", "bad.csv:3:3: this row has 2 fields, the header 3"),
        ]
        for label, text, message in cases:
            with self.subTest(label):
                path = os.path.join(base, "bad.csv")
                write(path, text)
                kept = os.path.join(base, "kept")
                p = batch("--keep", kept, base, path, check=False)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stderr.strip(), "simdriver-batch: " + message.replace("bad.csv", path, 1))
                self.assertEqual(p.stdout, "")
                self.assertFalse(os.path.exists(kept))

    def test_one_cycle_is_refused_with_its_reason(self):
        base = check_args.base_dir(ARGS, "one_cycle")
        # A mistake in an option is exit 2 in every tool.
        for tool, args in (("simdriver-batch", ["--grid", "trPo=30:31:2", base]), ("simdriver-summary", [base])):
            with self.subTest(tool):
                p = run([os.path.join(ARGS.bin, tool), "--cycles", "1", *args], check=False)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn("--cycles needs a whole number of at least 2 (a period and its sd need at least "
                              "2 intervals between peaks), not \"1\"", p.stderr)

    def test_resume_takes_only_a_summary_of_this_batch(self):
        # Rows made at other tolerances, over other cycles or of other runs would stand under
        # this batch's '#' lines and header as if it had made them.
        base = check_args.base_dir(ARGS, "resume")
        grid = ["--grid", "trPo=30:31:2", base]
        text = batch(*grid).stdout
        partial = os.path.join(base, "partial.csv")
        write(partial, "".join(line for line in text.splitlines(keepends=True) if not line.startswith("2,")) +
              "# partial: 1 of 2 runs\n")
        out = os.path.join(base, "out.csv")
        write(out, "kept\n")
        other = "made with other tolerances, step limit, --cycles, control or --cycle than this batch"
        for label, args, message in (
                ("other tolerances", ["--reltol", "1e-6", *grid], other),
                ("another step limit", ["--max-step", "0.5", *grid], other),
                ("other cycles", ["--cycles", "3", *grid], other),
                ("with the cycle's columns", ["--cycle", *grid], "not a summary of this batch (its header differs)"),
                ("other columns", ["--grid", "light_level=0.5:1:2", base], "not a summary of this batch (its header differs)"),
                ("other values", ["--grid", "trPo=29:31:2", base], 'run "1" is not a run of this sweep with these values')):
            with self.subTest(label):
                p = batch("--resume", partial, "--out", out, *args, check=False)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                with open(out, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "kept\n")


class Control(unittest.TestCase):
    """Runs against a control kept by the batch: 10 days of 12:12, darkness from 234 h. At
    tolerances where a free-running phase keeps to 0.01 h over 16 cycles (at the default, 0.02)."""

    TIGHT = ("--reltol", "1e-6", "--abstol", "1e-8")

    SCHEDULE = "run,switch_time,phase_offset,trPo,pulse_start,pulse_end,pulse_level,extra_dark_time\n"

    @classmethod
    def setUpClass(cls):
        cls.base = check_args.base_dir(ARGS, "control_base", "constant_light_length=0\n")
        cls.kept = os.path.join(ARGS.scratch, "control_kept")
        shutil.rmtree(cls.kept, ignore_errors=True)
        write(os.path.join(cls.base, "control.csv"), cls.SCHEDULE + "control,234,0,31.8,0,0,0,400\n")
        batch(*cls.TIGHT, "--keep", cls.kept, cls.base, os.path.join(cls.base, "control.csv"))
        cls.control = os.path.join(cls.kept, "control")

    def test_shifts_of_runs_whose_answer_is_known(self):
        # A schedule moved by phase_offset is the control moved in time once both are dark (from
        # 224 h): a steady shift of the offset. trPo 40 runs 0.05 h a cycle faster (README's
        # sweep): its shift keeps growing. The pulse at 284 h comes 68 h after the last
        # lights-on at 216 h: CT 68 * 24 / tau mod 24.
        sweep = os.path.join(self.base, "runs.csv")
        write(sweep, self.SCHEDULE + "itself,234,0,31.8,0,0,0,400\nmoved,234,4,31.8,0,0,0,400\n"
              "faster,234,0,40,0,0,0,400\npulsed,234,0,31.8,284,285,1,400\nshort,234,0,31.8,284,285,1,60\n")
        text = batch(*self.TIGHT, "--control", self.control, self.base, sweep).stdout
        self.assertIn("# against the control run " + self.control, text)
        run([os.path.join(ARGS.bin, "simdriver-summary"), "--out", os.path.join(self.base, "control_summary.csv"),
             self.control])
        with open(os.path.join(self.base, "control_summary.csv"), encoding="utf-8") as f:
            tau = {r["output"]: float(r["period_free_h"]) for r in csv.DictReader(
                l for l in f if not l.startswith("#"))}
        rows = list(csv.DictReader(l for l in io.StringIO(text) if not l.startswith("#")))
        for r in rows:
            with self.subTest(run=r["run"], output=r["output"]):
                cycles = int(r["shift_cycles"])
                if r["run"] in ("itself", "moved"):
                    offset = 4.0 if r["run"] == "moved" else 0.0
                    self.assertEqual((r["shift_status"], r["shift_reason"]), ("settled", ""))
                    self.assertAlmostEqual(float(r["shift_h"]), offset, delta=0.01)
                    self.assertEqual(r["pulse_ct_h"], "")
                    self.assertGreater(cycles, 20)
                elif r["run"] == "faster":
                    self.assertEqual((r["shift_status"], r["shift_h"]), ("unsettled", ""))
                    self.assertIn("the shift changed by", r["shift_reason"])
                    self.assertGreater(float(r["shift_change_h"]), 0.02)
                    self.assertAlmostEqual(float(r["last_shift_h"]) - float(r["previous_shift_h"]),
                                           float(r["shift_change_h"]), delta=1e-9)
                elif r["run"] == "pulsed":
                    self.assertAlmostEqual(float(r["pulse_ct_h"]), 68 * 24 / tau[r["output"]] % 24, delta=1e-9)
                    # A pulse at CT 20 moves the rhythm for longer than this: still unsettled.
                    self.assertEqual((r["shift_status"], r["shift_h"]), ("unsettled", ""), r["shift_reason"])
                    # Read from the end of the pulse, 285 h, to the run's end at 634 h (14.5 cycles); a peak
                    # is recorded only once the series has fallen past it.
                    self.assertIn(cycles, (12, 13, 14))
                else:
                    # Ends 49 h after the pulse: at most two cycles, too few to tell.
                    self.assertEqual(r["shift_h"], "")
                    if cycles == 0:
                        self.assertEqual(r["shift_status"], "none")
                    else:
                        self.assertIn(cycles, (1, 2))
                        self.assertEqual(r["shift_status"], "unsettled")
                        self.assertEqual(r["shift_reason"], f"read over {cycles} cycle{'s' if cycles > 1 else ''}; "
                                                            "settling needs 3")

    def test_a_control_that_is_no_run_is_refused(self):
        empty = check_args.fresh(ARGS, "control_empty")
        grid = ["--grid", "trPo=30:31:2", self.base]
        for label, args, message in (
                ("no results", ["--control", empty], f"--control {empty}: no results (no Time file): run simdriver"),
                ("--settle alone", ["--settle", "0.1"], "--settle goes with --control")):
            with self.subTest(label):
                p = batch(*args, *grid, check=False)
                self.assertEqual((p.returncode, p.stdout), (2, ""), p.stderr)
                self.assertTrue(p.stderr.startswith("simdriver-batch: " + message), p.stderr)


@unittest.skipIf(os.environ.get("SIMDRIVER_SANITIZED"), "the clock engine takes minutes under the sanitizers")
class Cycle(unittest.TestCase):
    """--cycle: the clock engine's columns, in the batch's process and in simdriver-summary."""

    COLUMNS = ["cycle_status", "cycle_period_h", "floquet_2", "psi_h", "psi_status", "cycle_message"]

    def test_cycle_columns_are_simdriver_cycles_numbers(self):
        base = check_args.base_dir(ARGS, "cycle_base")
        sweep = os.path.join(base, "sweep.csv")
        # The set as it is, and the knockout of both Per transcriptions, which has no limit cycle.
        write(sweep, "run,trPo,trPt\nwt,31.8,38.9\nko,0,0\n")
        kept = check_args.fresh(ARGS, "cycle_kept")
        text = batch("--cycle", "--jobs", "2", "--keep", kept, base, sweep).stdout
        self.assertIn("# cycle columns: simdriver-cycle's engine", text)
        rows = list(csv.DictReader(l for l in io.StringIO(text) if not l.startswith("#")))
        self.assertEqual(list(rows[0].keys())[-6:], self.COLUMNS)
        cells = {}
        for r in rows:
            cells.setdefault(r["run"], set()).add(tuple(r[c] for c in self.COLUMNS))
        # One clock per run, on each of its output rows.
        self.assertEqual({k: len(v) for k, v in cells.items()}, {"wt": 1, "ko": 1})
        wt, ko = (dict(zip(self.COLUMNS, next(iter(cells[k])))) for k in ("wt", "ko"))

        out = os.path.join(ARGS.scratch, "cycle_of_wt")
        shutil.rmtree(out, ignore_errors=True)
        run([os.path.join(ARGS.bin, "simdriver-cycle"), "--no-sensitivity", "--out", out, os.path.join(kept, "wt")])
        with open(os.path.join(out, "cycle.csv"), encoding="utf-8") as f:
            engine = {r["condition"]: r for r in csv.DictReader(l for l in f if not l.startswith("#"))}
        # The same engine on the same inputs: the same digits.
        self.assertEqual((wt["cycle_status"], wt["cycle_period_h"], wt["floquet_2"]),
                         ("limit_cycle", engine["free"]["period_h"], engine["free"]["floquet_2"]))
        self.assertEqual((wt["psi_h"], wt["psi_status"]), (engine["entrained"]["psi_h"], "entrained"))
        self.assertAlmostEqual(float(wt["cycle_period_h"]), 24.0007, delta=1e-3)
        self.assertEqual(ko["cycle_status"], "steady_state")
        self.assertLess(float(ko["floquet_2"]), 1)

        # A resumed partial summary keeps the columns: its rows are copied, the others run again.
        partial = os.path.join(base, "partial.csv")
        write(partial, "".join(l for l in text.splitlines(keepends=True) if not l.startswith("ko,")) +
              "# partial: 1 of 2 runs\n")
        self.assertEqual(batch("--cycle", "--resume", partial, base, sweep).stdout, text)

        # simdriver-summary --cycle on the kept run gives the batch's cells.
        summary = os.path.join(base, "summary.csv")
        run([os.path.join(ARGS.bin, "simdriver-summary"), "--cycle", "--out", summary, os.path.join(kept, "wt")])
        with open(summary, encoding="utf-8") as f:
            theirs = list(csv.DictReader(l for l in f if not l.startswith("#")))
        self.assertEqual({tuple(r[c] for c in self.COLUMNS) for r in theirs}, cells["wt"])


def main():
    global ARGS
    ARGS, rest = check_args.parse(__doc__)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
