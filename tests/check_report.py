#!/usr/bin/python3
"""The report tool through the real binaries: its numbers on runs whose answer is known without
the analysis, the files it writes and leaves alone, the actogram of a long run, a missing
package, and the installed report against an installed program.

Example: check_report.py --bin build/bin --report tools/report.py --examples examples \\
             --build build --scratch /tmp/report-checks [Shifts Installed ...]

Exits 77 (skipped) when Debian's python3 lacks numpy or matplotlib.
"""
import argparse
import csv
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

ARGS = None
MODEL = "tamzel03_b"
DEBIAN_PYTHON = "/usr/bin/python3"
SKIPPED = 77
SUMMARY_FILES = ("summary.csv", "peaks.csv", "sections.csv", "phases.csv", "schedule.csv", "settings.txt")

# The reference parameter set, which the examples use, entrains to 24.000 h at light level 0.1
# with MnPo peaking about 7.3 h after lights-on (shared reference measurements, tight
# tolerances). At the program's tolerances a refined peak time is good to a few tenths of an
# hour, so a phase gets 0.5 h; the mean of five LD intervals, where that error does not add
# up, gets 0.05 h.
ENTRAINED_PERIOD_H, PERIOD_TOLERANCE_H = 24.0, 0.05
MNPO_ZT_H, PHASE_TOLERANCE_H = 7.3, 0.5


def run(cmd, cwd=None, env=None, check=True):
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
    if check and p.returncode != 0:
        raise AssertionError(f"{cmd} exited {p.returncode}:\n{p.stdout[-2000:]}\n{p.stderr[-2000:]}")
    return p


def fresh(name):
    path = os.path.join(ARGS.scratch, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


_runs = {}


def simulated(name, example, extra="", examples=None, simdriver=None):
    """A run directory: a shipped example with `extra` lines appended to its .vals, run once."""
    if name not in _runs:
        path = fresh(os.path.join("runs", name))
        for ext in ("vals", "int", "ops"):
            shutil.copy(os.path.join(examples or ARGS.examples, example, f"{MODEL}.{ext}"), path)
        with open(os.path.join(path, f"{MODEL}.vals"), "a", encoding="utf-8") as f:
            f.write(extra)
        run([simdriver or os.path.join(ARGS.bin, "simdriver")], cwd=path)
        _runs[name] = path
    return _runs[name]


def report(run_dir, *options, python=DEBIAN_PYTHON, tool=None, env=None, check=True):
    command = ([python] if python else []) + [tool or ARGS.report, run_dir, *options]
    return run(command, env=env, check=check)


def lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def table(stdout, *columns):
    """The printed table whose header holds `columns`: {row label: {column: cell}}. Only a
    table's last column may hold blanks."""
    text = stdout.splitlines()
    for i, line in enumerate(text):
        header = line.split()
        if set(columns) <= set(header) and i + 1 < len(text) and text[i + 1].startswith("---"):
            rows = {}
            for row in text[i + 2:]:
                cells = row.split(None, len(header) - 1)
                if len(cells) < len(header) - 1 or not row.strip():
                    break
                rows[cells[0]] = dict(zip(header, cells))
            return rows
    raise AssertionError(f"no table with columns {columns} in:\n{stdout}")


def cell(text):
    return None if text == "-" else float(text)


def lights_on(stdout):
    found = re.search(r"^  lights-on: (\d+|none)", stdout, re.M)
    if not found:
        raise AssertionError(f"no lights-on line in:\n{stdout}")
    return 0 if found.group(1) == "none" else int(found.group(1))


def png_text(path):
    """The PNG's tEXt entries; also that it is a PNG at all."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    entries, at = {}, 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"tEXt":
            key, _, value = data[at + 8:at + 8 + length].partition(b"\0")
            entries[key.decode("latin-1")] = value.decode("latin-1")
        at += 12 + length
    return entries


def snapshot(directory):
    found = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            found[name] = hashlib.sha256(f.read()).hexdigest()
    return found


def venv_without_packages():
    """A python3 that lacks numpy and matplotlib: a venv of Debian's without its site packages."""
    path = os.path.join(ARGS.scratch, "venv")
    if not os.path.exists(os.path.join(path, "bin", "python3")):
        run([DEBIAN_PYTHON, "-m", "venv", "--without-pip", path])
    python = os.path.join(path, "bin", "python3")
    assert run([python, "-c", "import numpy"], check=False).returncode != 0, "the venv has numpy"
    return python


class Entrainment(unittest.TestCase):
    def test_reference_set_entrains_to_24_h_with_mnpo_at_zt_7_3(self):
        out = report(simulated("entrained", "entrained")).stdout
        rows = table(out, "output", "ZT_h")
        self.assertEqual(lights_on(out), 10)
        self.assertGreater(len(rows), 1)
        for name, row in rows.items():
            with self.subTest(output=name):
                self.assertAlmostEqual(cell(row["LD_period_h"]), ENTRAINED_PERIOD_H, delta=PERIOD_TOLERANCE_H)
        self.assertAlmostEqual(cell(rows["MnPo"]["ZT_h"]), MNPO_ZT_H, delta=PHASE_TOLERANCE_H)

    def test_a_light_pulse_is_never_a_lights_on(self):
        # (label, run, example, extra settings, pulse [start, end), lights-on, ZT within cycles)
        cases = [
            ("the pulse example: darkness with a pulse at 64 h", "pulse", "pulse", "", (64, 65), 0, False),
            ("entrained with a pulse at ZT 16 of day 5", "entrained_pulse", "entrained",
             "pulse_start=112\npulse_end=113\npulse_level=2\n", (112, 113), 10, True),
        ]
        for label, name, example, extra, (start, end), expected, has_zt in cases:
            with self.subTest(label):
                run_dir = simulated(name, example, extra)
                # The pulse is in the run: LD records its level between its start and end.
                during = [float(light) for t, light in zip(lines(os.path.join(run_dir, "Time")),
                                                           lines(os.path.join(run_dir, "LD")))
                          if start <= float(t) < end]
                self.assertTrue(during and max(during) == 2.0)
                out = report(run_dir).stdout
                self.assertEqual(lights_on(out), expected)
                for name, row in table(out, "output", "ZT_h").items():
                    self.assertEqual(row["ZT_h"] != "-", has_zt, name)
                    self.assertEqual(row["LD_period_h"] != "-", has_zt, name)


class Shifts(unittest.TestCase):
    def test_the_shift_of_a_moved_schedule_is_the_move(self):
        # A run whose light/dark cycles are moved by phase_offset sees the control's light moved
        # in time, as long as both are dark from the last lights-off until the release into
        # darkness at 234 h (offsets -6 to +6 h): so once the start is forgotten its rhythm is
        # the control's moved, an advance of phase_offset. At the program's tolerances a
        # free-running phase drifts by about 0.1 h per cycle (README); five free-running days
        # after the release: 0.5 h.
        control = simulated("control", "entrained", "switch_time=234\n")
        cases = [("advanced 4 h", 4.0, 0.5), ("delayed 3 h", -3.0, 0.5), ("the control itself", 0.0, 0.005)]
        for label, offset, tolerance in cases:
            with self.subTest(label):
                moved = control if offset == 0 else simulated(
                    f"moved{offset:+g}", "entrained", f"switch_time=234\nphase_offset={offset:g}\n")
                out_dir = fresh(f"shift{offset:+g}")
                out = report(moved, "--control", control, "--out", os.path.join(out_dir, "report.png")).stdout
                shifts = table(out, "output", "steady_h")
                self.assertEqual(len(shifts), 13)
                for name, row in shifts.items():
                    self.assertAlmostEqual(cell(row["steady_h"]), offset, delta=tolerance, msg=name)
                    # The steady state is the last cycle's, after the release into darkness.
                    self.assertGreater(cell(row["at_h"]), 234)
                    self.assertEqual(row["steady_h"], row["per_cycle_h"].split()[-1])
                self.assertTrue(os.path.isfile(os.path.join(out_dir, "shifts.csv")))


class Files(unittest.TestCase):
    def test_writes_beside_the_picture_and_leaves_the_run_alone(self):
        run_dir = simulated("entrained", "entrained")
        elsewhere = os.path.join(ARGS.scratch, "elsewhere", "pictures")
        shutil.rmtree(os.path.dirname(elsewhere), ignore_errors=True)
        own = os.path.join(ARGS.scratch, "own_summary")
        fresh("own_summary")
        run([os.path.join(ARGS.bin, "simdriver-summary"), "--into", own, run_dir])
        # (label, options, directory of the report's files, picture name)
        cases = [("into the run directory, twice", [], run_dir, "report.png"),
                 ("--out elsewhere", ["--out", os.path.join(elsewhere, "pic.png")], elsewhere, "pic.png")]
        for label, options, out_dir, picture in cases:
            with self.subTest(label):
                before = snapshot(run_dir)
                for _ in range(2 if not options else 1):
                    report(run_dir, *options)
                after = snapshot(run_dir)
                mine = {picture, "results.csv", *SUMMARY_FILES} if out_dir == run_dir else set()
                self.assertEqual({n for n in after if after[n] != before.get(n)} - mine, set())
                self.assertEqual(set(before) - set(after), set())
                self.assertEqual(set(after) - set(before) - mine, set())
                self.assertIn("Description", png_text(os.path.join(out_dir, picture)))
                for name in SUMMARY_FILES:
                    with open(os.path.join(out_dir, name), "rb") as a, open(os.path.join(own, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)

                results = lines(os.path.join(out_dir, "results.csv"))
                settings = lines(os.path.join(own, "settings.txt"))
                # The names first, then the settings as # lines, then the values.
                self.assertEqual(results[1:1 + len(settings)], ["# " + s for s in settings])
                self.assertTrue(any(s.startswith("lights_on_h = ") for s in settings))
                body = list(csv.reader(results[:1] + results[1 + len(settings):]))
                with open(os.path.join(own, "summary.csv"), encoding="utf-8") as f:
                    outputs = [r["output"] for r in csv.DictReader(l for l in f if not l.startswith("#"))]
                self.assertEqual(body[0], ["time", "light"] + outputs)
                import numpy
                table = numpy.genfromtxt(os.path.join(out_dir, "results.csv"), delimiter=",", names=True,
                                         comments="#")
                self.assertEqual(list(table.dtype.names), ["time", "light"] + outputs)
                self.assertEqual(list(table["MnPo"]), [float(v) for v in lines(os.path.join(run_dir, "MnPo"))])
                columns = list(zip(*body[1:]))
                self.assertEqual(list(columns[0]), lines(os.path.join(run_dir, "Time")))
                self.assertEqual(list(columns[1]), lines(os.path.join(run_dir, "LD")))
                for k, name in enumerate(outputs):
                    self.assertEqual(list(columns[2 + k]), lines(os.path.join(run_dir, name)), name)

    def test_refuses_to_replace_a_run_file(self):
        run_dir = simulated("entrained", "entrained")
        for picture in ("MnPo", "MnPoPeaks", "Time", f"{MODEL}.vals"):
            with self.subTest(picture):
                before = snapshot(run_dir)
                p = report(run_dir, "--out", os.path.join(run_dir, picture), check=False)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
                self.assertIn("would replace a file of the run", p.stderr)
                self.assertEqual(snapshot(run_dir), before)


class Schedule(unittest.TestCase):
    def test_the_schedule_and_the_periods_are_the_summarys(self):
        # The perturbation example: its window (72-120 h) in schedule.csv, its sections'
        # periods in sections.csv, both copied beside the report; the --cycles check is the
        # C++ tools' own.
        run_dir = simulated("perturbation", "perturbation")
        out = report(run_dir).stdout
        self.assertIn("perturbation: trPo times 0.5 from 72 to 120 h", out)
        with open(os.path.join(run_dir, "schedule.csv"), encoding="utf-8") as f:
            perturbed = [r for r in csv.DictReader(f) if r["perturbed"] == "yes"]
        self.assertEqual((perturbed[0]["start_h"], perturbed[-1]["end_h"]), ("72", "120"))
        with open(os.path.join(run_dir, "sections.csv"), encoding="utf-8") as f:
            mnpo = [r for r in csv.DictReader(f) if r["output"] == "MnPo"]
        self.assertEqual([(r["kind"], r["perturbed"]) for r in mnpo],
                         [("cycles", "no"), ("cycles", "yes"), ("cycles", "no")])
        p = report(run_dir, "--cycles", "1", check=False)
        self.assertEqual((p.returncode, len(p.stderr.strip().splitlines())), (2, 1), p.stderr)
        self.assertIn("--cycles needs a whole number of at least 2 (a period and its sd need at least 2 intervals "
                      "between peaks)", p.stderr)
        p = report(fresh("never_run"), check=False)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("run simdriver there first", p.stderr)


class Provenance(unittest.TestCase):
    def test_the_report_describes_the_recorded_run_and_warns_of_changed_inputs(self):
        # Run, then edit .vals without running again: the report still describes the run that
        # made the files, and says which input changed. Without the record it has only the
        # inputs now there, and says the results are of unknown provenance.
        kept = simulated("entrained", "entrained")
        run_dir = fresh("edited")
        for name in os.listdir(kept):
            if os.path.isfile(os.path.join(kept, name)):
                shutil.copy(os.path.join(kept, name), run_dir)
        vals = os.path.join(run_dir, f"{MODEL}.vals")
        with open(vals, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\nlight_duration=12\n", text)
        with open(vals, "w", encoding="utf-8") as f:
            f.write(text.replace("\nlight_duration=12\n", "\nlight_duration=6\n") + "trPo=5\n")
        changed = "the inputs changed since these results were written: tamzel03_b.vals"
        unknown = "these results are of unknown provenance"
        cases = [("with the record", True, changed, "12 h light : 12 h dark", "31.8"),
                 ("without it", False, unknown, "6 h light : 18 h dark", "5")]
        for label, recorded, warning, light, trpo in cases:
            with self.subTest(label):
                if not recorded:
                    os.remove(os.path.join(run_dir, ".simdriver-run"))
                p = report(run_dir)
                self.assertIn(f"simdriver-report: warning: {warning}", p.stderr)
                self.assertIn(f"  light/dark cycles: {light} at level 0.1", p.stdout)
                results = lines(os.path.join(run_dir, "results.csv"))
                self.assertIn(f"# set trPo = {trpo}", results)
                self.assertTrue(any(r.startswith("# warning = " + warning) for r in results), results[:5])
                self.assertIn("# made_by = " + ("simdriver 1.0.0" if recorded else "unknown"), results)
                self.assertIn("# tolerances = relative 0.01, absolute 0.001, steps at most 1 h", results)
                if recorded:
                    # The numbers are the run's: the unedited run's summary, row for row.
                    report(kept)
                    rows = [[r for r in lines(os.path.join(d, "summary.csv")) if not r.startswith("#")]
                            for d in (run_dir, kept)]
                    self.assertEqual(rows[0], rows[1])


class LongRun(unittest.TestCase):
    def test_actogram_and_summary_of_a_40_day_run(self):
        long_run = simulated("forty_days", "entrained", "extra_dark_time=720\n")
        # (label, run, options, what the picture shows)
        cases = [
            ("15 days: traces", simulated("entrained", "entrained"), [], "traces of 13 outputs"),
            ("40 days: actogram of the first required output", long_run, [], "actogram of G"),
            ("40 days, --actogram MnPo", long_run, ["--actogram", "MnPo"], "actogram of MnPo"),
        ]
        for k, (label, run_dir, options, shows) in enumerate(cases):
            with self.subTest(label):
                out_dir = fresh(f"long_{k}")
                out = report(run_dir, *options, "--out", os.path.join(out_dir, "report.png")).stdout
                self.assertEqual(png_text(os.path.join(out_dir, "report.png"))["Description"], shows)
                self.assertIn(f"picture: {shows}", out)
        # Forty days of a 24-h clock: 40 peaks of every output, give or take one at an end.
        with open(os.path.join(ARGS.scratch, "long_1", "summary.csv"), encoding="utf-8") as f:
            rows = list(csv.DictReader(l for l in f if not l.startswith("#")))
        self.assertEqual(len(rows), 13)
        for r in rows:
            self.assertEqual(r["status"], "ok", r["output"])
            self.assertIn(int(r["peaks"]), (39, 40, 41), r["output"])
        p = report(long_run, "--actogram", "MnPx", "--out", os.path.join(fresh("long_bad"), "r.png"), check=False)
        self.assertEqual((p.returncode, len(p.stderr.strip().splitlines())), (2, 1), p.stderr)
        self.assertIn("MnPx is not a required output", p.stderr)


class Packages(unittest.TestCase):
    def test_a_missing_package_is_one_line_naming_the_debian_packages(self):
        run_dir = simulated("entrained", "entrained")
        # (label, python, succeeds)
        cases = [("Debian's python3 without its site packages", [DEBIAN_PYTHON, "-S"], False),
                 ("a venv's python3 hands over to Debian's", [venv_without_packages()], True)]
        for label, python, succeeds in cases:
            with self.subTest(label):
                out_dir = fresh("packages_" + re.sub(r"\W+", "_", label))
                p = run(python + [ARGS.report, run_dir, "--out", os.path.join(out_dir, "report.png")], check=False)
                if succeeds:
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertTrue(os.path.isfile(os.path.join(out_dir, "report.png")))
                else:
                    self.assertEqual(p.returncode, 1)
                    self.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
                    self.assertIn("apt-get install python3-numpy python3-matplotlib", p.stderr)
                    self.assertEqual(os.listdir(out_dir), [])


class Installed(unittest.TestCase):
    def test_installed_report_on_an_installed_program(self):
        prefix = fresh("prefix")
        run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix])
        examples = os.path.join(prefix, "share", "simdriver", "examples")
        self.assertTrue(os.path.isfile(os.path.join(examples, "README.md")))
        for example in ("entrained", "pulse", "perturbation"):
            for ext in ("vals", "int", "ops"):
                self.assertTrue(os.path.isfile(os.path.join(examples, example, f"{MODEL}.{ext}")), (example, ext))
        bin_dir = os.path.join(prefix, "bin")
        run_dir = simulated("installed", "entrained", examples=examples,
                            simdriver=os.path.join(bin_dir, "simdriver"))
        # The first python3 on PATH lacks numpy and matplotlib; the installed report runs on
        # Debian's all the same, and with the installed simdriver-summary.
        env = dict(os.environ, PATH=os.pathsep.join([os.path.dirname(venv_without_packages()), bin_dir,
                                                       os.environ.get("PATH", "")]))
        env.pop("SIMDRIVER_REPORT_REEXEC", None)
        out = report(run_dir, python=None, tool=os.path.join(bin_dir, "simdriver-report"), env=env).stdout
        self.assertIn(f"analysis: {os.path.join(bin_dir, 'simdriver-summary')}", out)
        self.assertEqual(lights_on(out), 10)
        self.assertAlmostEqual(cell(table(out, "output", "ZT_h")["MnPo"]["ZT_h"]), MNPO_ZT_H,
                               delta=PHASE_TOLERANCE_H)
        self.assertTrue(os.path.isfile(os.path.join(run_dir, "report.png")))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="example: check_report.py --bin build/bin --report tools/report.py "
                                            "--examples examples --build build --scratch /tmp/report-checks")
    parser.add_argument("--bin", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--cmake", default="cmake")
    ARGS, rest = parser.parse_known_args()
    for name in ("bin", "report", "examples", "build", "scratch"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    if run([DEBIAN_PYTHON, "-c", "import numpy, matplotlib"], check=False).returncode != 0:
        print(f"skipped: {DEBIAN_PYTHON} lacks numpy or matplotlib")
        return SKIPPED
    os.makedirs(ARGS.scratch, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
