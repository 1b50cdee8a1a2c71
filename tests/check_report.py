#!/usr/bin/env python3
"""Runs the report tool on a finished run directory and checks what it writes and leaves alone.

Usage: check_report.py --report tools/report.py --run-dir DIR --models DIR --scratch DIR

Checks: only report.png and results.csv appear, every other file is unchanged; results.csv
has the header time,light,<required outputs> and one row per recorded step, its first two
columns being Time and LD as written; the table names every required output. Then the same
run with all light removed and no peaks must still give a report. Exits 77 (skipped) when
no python3 with numpy and matplotlib is at hand.
"""

import argparse
import csv
import hashlib
import os
import shutil
import subprocess
import sys

MODEL = "tamzel03_b"
SKIPPED = 77


def report_python():
    for candidate in (sys.executable, "python3", "/usr/bin/python3"):
        try:
            ok = subprocess.run([candidate, "-c", "import numpy, matplotlib"], capture_output=True).returncode == 0
        except OSError:
            ok = False
        if ok:
            return candidate
    return None


def snapshot(directory):
    files = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = hashlib.sha256(f.read()).hexdigest()
    return files


def lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def output_names(run_dir, models):
    path = os.path.join(run_dir, MODEL + ".out")
    if not os.path.isfile(path):
        path = os.path.join(models, MODEL + ".out")
    return [line.split(",", 2)[1] for line in lines(path)]


def required_names(run_dir, models):
    names = output_names(run_dir, models)
    order = []
    for token in open(os.path.join(run_dir, MODEL + ".ops"), encoding="utf-8").read().split():
        k = int(token)
        if 1 <= k <= len(names) and names[k - 1] not in order:
            order.append(names[k - 1])
    return order


def check_run(python, report, run_dir, models, problems, label):
    before = snapshot(run_dir)
    run = subprocess.run([python, report, run_dir, "--models", models], capture_output=True, text=True)
    if run.returncode != 0:
        problems.append(f"{label}: report.py exited {run.returncode}: {run.stderr[-1500:]}")
        return
    after = snapshot(run_dir)
    added = sorted(set(after) - set(before))
    changed = sorted(n for n in before if n in after and before[n] != after[n]
                     and n not in ("report.png", "results.csv"))
    removed = sorted(set(before) - set(after))
    if set(added) - {"report.png", "results.csv"} or changed or removed:
        problems.append(f"{label}: report.py touched the run: added {added}, changed {changed}, removed {removed}")

    with open(os.path.join(run_dir, "report.png"), "rb") as f:
        head = f.read(8)
    if head != b"\x89PNG\r\n\x1a\n" or os.path.getsize(os.path.join(run_dir, "report.png")) < 10000:
        problems.append(f"{label}: report.png is not a picture of some size")

    required = required_names(run_dir, models)
    with open(os.path.join(run_dir, "results.csv"), newline="", encoding="utf-8") as f:
        table = list(csv.reader(f))
    time_lines, ld_lines = lines(os.path.join(run_dir, "Time")), lines(os.path.join(run_dir, "LD"))
    if not table or table[0] != ["time", "light"] + required:
        problems.append(f"{label}: results.csv header is {table[0] if table else None}")
    body = table[1:]
    if [r[0] for r in body] != time_lines or [r[1] for r in body] != ld_lines:
        problems.append(f"{label}: results.csv time and light columns differ from Time and LD")
    if required and body and [r[2] for r in body] != lines(os.path.join(run_dir, required[0])):
        problems.append(f"{label}: results.csv column {required[0]} differs from its value file")
    table_lines = run.stdout.splitlines()
    for name in required:
        if not any(line.split()[:1] == [name] for line in table_lines):
            problems.append(f"{label}: the printed table has no line for {name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report", required=True)
    parser.add_argument("--run-dir", required=True)
    parser.add_argument("--models", required=True)
    parser.add_argument("--scratch", required=True)
    args = parser.parse_args()

    python = report_python()
    if python is None:
        print("skipped: no python3 with numpy and matplotlib")
        return SKIPPED

    problems = []
    # A copy, so that the example's own run directory stays as simdriver left it.
    run_copy = os.path.join(args.scratch, "run")
    shutil.rmtree(args.scratch, ignore_errors=True)
    shutil.copytree(args.run_dir, run_copy)
    for leftover in ("report.png", "results.csv"):
        if os.path.exists(os.path.join(run_copy, leftover)):
            os.remove(os.path.join(run_copy, leftover))
    check_run(python, args.report, run_copy, args.models, problems, "run")

    # No light and no peaks at all: the report must still be written.
    bare = os.path.join(args.scratch, "bare")
    shutil.copytree(run_copy, bare)
    os.remove(os.path.join(bare, "report.png"))
    os.remove(os.path.join(bare, "results.csv"))
    n = len(lines(os.path.join(bare, "LD")))
    with open(os.path.join(bare, "LD"), "w", encoding="utf-8") as f:
        f.write("0.00000000\n" * n)
    for name in os.listdir(bare):
        if name.endswith("Peaks") or name.startswith("Integrated"):
            open(os.path.join(bare, name), "w").close()
    check_run(python, args.report, bare, args.models, problems, "no light, no peaks")

    if problems:
        print("FAILED:\n  " + "\n  ".join(problems))
        return 1
    print(f"report checked on {args.run_dir} and on a copy without light or peaks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
