#!/usr/bin/env python3
"""Runs simdriver on a copy of one example run directory and checks its result files.

Usage: check_example.py --simdriver BIN --example DIR --workdir DIR [--models DIR]
                        [--period OUTPUT FROM TO HOURS TOLERANCE]...

The work directory is emptied and refilled with the example's input files, so every
run starts fresh. Only the standard library is used.
"""

import argparse
import hashlib
import math
import os
import re
import shutil
import subprocess
import sys

MODEL = "tamzel03_b"
INPUTS = (".vals", ".int", ".ops")
NAME_FILES = (".sts", ".prm", ".ldt", ".out")
RECORD = ".simdriver-run"
# C's "%f" and "%4.8f" for the finite values a sane run gives.
F6 = re.compile(r"^-?[0-9]+\.[0-9]{6}$")
F8 = re.compile(r"^-?[0-9]+\.[0-9]{8}$")


class Problems:
    def __init__(self):
        self.items = []

    def add(self, message):
        self.items.append(message)

    def check(self, condition, message):
        if not condition:
            self.add(message)
        return condition


def read_lines(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    if text == "":
        return []
    if not text.endswith("\n"):
        raise ValueError(f"{path}: last line has no line end")
    return text[:-1].split("\n")


def name_list(path, runs_to_line_end):
    """The names as the program reads them: after the first comma, up to the next one."""
    names = []
    for line in read_lines(path):
        rest = line.split(",", 1)[1]
        names.append(rest if runs_to_line_end else rest.split(",", 1)[0])
    return names


def find_name_file(ext, run_dir, models_dir):
    for d in (run_dir, models_dir):
        path = os.path.join(d, MODEL + ext)
        if os.path.isfile(path):
            return path
    raise FileNotFoundError(f"{MODEL + ext} is neither in {run_dir} nor in {models_dir}")


def phase_counts(levels):
    """Light and dark phases that the light/dark integration closes, from the recorded levels."""
    light_phases = dark_phases = 0
    for previous, current in zip(levels, levels[1:]):
        if current != 0 and previous == 0:
            dark_phases += 1
        elif current == 0 and previous != 0:
            light_phases += 1
    if len(levels) >= 2:
        if levels[-1] != 0 and levels[-2] != 0:
            light_phases += 1
        elif levels[-1] == 0 and levels[-2] == 0:
            dark_phases += 1
    return light_phases, dark_phases


def check_number_file(problems, path, pattern, count, expected="as many as Time"):
    """Lines of one number each; returns the lines (or None when the file is missing)."""
    if not problems.check(os.path.isfile(path), f"{os.path.basename(path)} was not written"):
        return None
    lines = read_lines(path)
    name = os.path.basename(path)
    problems.check(len(lines) == count, f"{name} has {len(lines)} lines, expected {count} ({expected})")
    bad = [i + 1 for i, s in enumerate(lines) if not pattern.match(s)]
    problems.check(not bad, f"{name}: lines {bad[:5]} are not fixed-point numbers of the expected shape")
    return lines


def check_turning_points(problems, path, times, values):
    """Each line "time value", at a recorded row that can be reported (2 to N - 1)."""
    name = os.path.basename(path)
    if not problems.check(os.path.isfile(path), f"{name} was not written"):
        return []
    row_of_time = {t: r for r, t in enumerate(times)}
    found = []
    for i, line in enumerate(read_lines(path), start=1):
        fields = line.split(" ")
        if not problems.check(len(fields) == 2 and all(F6.match(f) for f in fields),
                              f"{name} line {i} is not two numbers: {line!r}"):
            continue
        r = row_of_time.get(fields[0])
        if not problems.check(r is not None and 0 < r < len(times) - 1,
                              f"{name} line {i}: time {fields[0]} is not a reportable recorded time"):
            continue
        problems.check(fields[1] == values[r],
                       f"{name} line {i}: value {fields[1]} differs from the recorded {values[r]}")
        found.append(float(fields[0]))
    problems.check(all(a < b for a, b in zip(found, found[1:])), f"{name}: times are not increasing")
    return found


def check_record(problems, work, tmax, env_values, required, outputs, selected, states):
    """The run's record, read on its own terms: each input's SHA-256 and size against the file
    it names, and the numbers against those this script worked out from the inputs."""
    path = os.path.join(work, RECORD)
    if not problems.check(os.path.isfile(path), f"{RECORD} was not written"):
        return
    fields, inputs, environment, recorded_outputs, integrated = {}, {}, [], [], []
    for line in read_lines(path):
        if line.startswith("#"):
            continue
        key, _, value = line.partition(" = ")
        if key.startswith("input "):
            m = re.fullmatch(r"sha256 ([0-9a-f]{64}), ([0-9]+) bytes, from (.+)", value)
            problems.check(m is not None, f"{RECORD}: {line!r} is not an input line")
            if m:
                inputs[key[len("input "):]] = (m.group(1), int(m.group(2)), m.group(3))
        elif key.startswith("environment "):
            environment.append(float(line.rpartition(" = ")[2]))
        elif key.startswith("output "):
            recorded_outputs.append((int(key.split()[1]), value))
        elif key.startswith("integrated "):
            integrated.append(value)
        else:
            fields[key] = value
    problems.check(sorted(inputs) == sorted(MODEL + e for e in INPUTS + NAME_FILES),
                   f"{RECORD} names the inputs {sorted(inputs)}")
    for name, (sha, size, where) in inputs.items():
        at = os.path.join(work, name) if where == "the run directory" else where
        with open(at, "rb") as f:
            data = f.read()
        problems.check(hashlib.sha256(data).hexdigest() == sha and len(data) == size,
                       f"{RECORD}: {name}'s digest or size is not that of {at}")
    problems.check(fields.get("relative_tolerance") == "0.01" and fields.get("absolute_tolerance") == "0.001"
                   and fields.get("max_step_h") == "1", f"{RECORD}: tolerances {fields}")
    problems.check(float(fields.get("run_length_h", "nan")) == tmax, f"{RECORD}: run length {fields.get('run_length_h')}")
    problems.check(environment == env_values, f"{RECORD}: environment values {environment}, not {env_values}")
    problems.check(recorded_outputs == [(k, outputs[k - 1]) for k in required if k <= len(outputs)],
                   f"{RECORD}: outputs {recorded_outputs[:5]}")
    problems.check(integrated == selected, f"{RECORD}: integrated states {integrated}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--simdriver", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--models", help="search directory (default: <simdriver dir>/../share/simdriver/models)")
    parser.add_argument("--period", nargs=5, action="append", default=[],
                        metavar=("OUTPUT", "FROM", "TO", "HOURS", "TOLERANCE"),
                        help="mean peak-to-peak period of OUTPUT over peaks in [FROM, TO] must be HOURS +- TOLERANCE")
    parser.add_argument("--timeout", type=float, default=900)
    args = parser.parse_args()

    simdriver = os.path.abspath(args.simdriver)
    models = args.models or os.path.join(os.path.dirname(simdriver), "..", "share", "simdriver", "models")
    work = os.path.abspath(args.workdir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for ext in INPUTS:
        shutil.copy(os.path.join(args.example, MODEL + ext), work)
    inputs_present = set(os.listdir(work))

    run = subprocess.run([simdriver], cwd=work, capture_output=True, text=True, timeout=args.timeout)
    if run.returncode != 0:
        print(f"simdriver exited with {run.returncode}\nstdout:\n{run.stdout[-2000:]}\nstderr:\n{run.stderr[-2000:]}")
        return 1

    problems = Problems()
    states = name_list(find_name_file(".sts", work, models), False)
    parameters = name_list(find_name_file(".prm", work, models), False)
    environment = name_list(find_name_file(".ldt", work, models), True)
    outputs = name_list(find_name_file(".out", work, models), False)

    # A misspelt name in the overrides is ignored by the program without a word.
    env_values = [1.0] * len(environment)
    known = set(states) | set(parameters) | set(environment)
    for i, line in enumerate(read_lines(os.path.join(work, MODEL + ".vals")), start=1):
        name, _, value = line.partition("=")
        problems.check(name in known, f"{MODEL}.vals line {i}: {name!r} names no state, parameter or environment value")
        for k, e in enumerate(environment):
            if e == name:
                env_values[k] = float(value)
    tmax = (env_values[3] + env_values[4]) + env_values[10]

    with open(os.path.join(work, MODEL + ".ops"), encoding="utf-8") as f:
        required = sorted({int(tok) for tok in f.read().split()})
    with open(os.path.join(work, MODEL + ".int"), encoding="utf-8") as f:
        matrix = [int(tok) for tok in f.read().split()]
    n = len(states)
    problems.check(len(matrix) == n * n, f"{MODEL}.int holds {len(matrix)} numbers, not {n * n}")
    selected = [states[s] for s in range(n) if s * n + s < len(matrix) and matrix[s * n + s] != 0]

    time_path = os.path.join(work, "Time")
    if not problems.check(os.path.isfile(time_path), "Time was not written"):
        print("\n".join(problems.items))
        return 1
    times = read_lines(time_path)
    nrows = len(times)
    problems.check(nrows > 0, "Time is empty")
    problems.check(all(F6.match(t) for t in times), "Time holds a line that is not a \"%f\" number")
    tv = [float(t) for t in times if F6.match(t)]
    problems.check(all(a < b for a, b in zip(tv, tv[1:])), "Time is not strictly increasing")
    problems.check(bool(tv) and tv[0] > 0, "the first recorded time is not after 0")
    problems.check(bool(times) and times[-1] == "%f" % tmax,
                   f"Time ends at {times[-1] if times else None}, the run length is {'%f' % tmax}")

    ld = check_number_file(problems, os.path.join(work, "LD"), F8, nrows) or []
    levels = {"%.8f" % v for v in (0.0, env_values[5], env_values[6] * env_values[5], env_values[9])}
    strange = sorted({s for s in ld if s not in levels})
    problems.check(not strange, f"LD holds levels {strange[:5]} that the schedule never gives (expected {sorted(levels)})")

    expected_files = set(inputs_present) | {"Time", "LD"}
    peaks_of = {}
    for k in required:
        if k > len(outputs):
            continue
        name = outputs[k - 1]
        expected_files |= {name, name + "Peaks", name + "Troughs"}
        values = check_number_file(problems, os.path.join(work, name), F6, nrows)
        if values is None or len(values) != nrows:
            continue
        peak_times = check_turning_points(problems, os.path.join(work, name + "Peaks"), times, values)
        peaks_of[name] = (peak_times, tv, [float(v) for v in values])
        check_turning_points(problems, os.path.join(work, name + "Troughs"), times, values)

    light_phases, dark_phases = phase_counts([float(s) for s in ld]) if len(ld) == nrows else (0, 0)
    for state in selected:
        for prefix, count in (("IntegratedL", light_phases), ("IntegratedD", dark_phases)):
            if count == 0:
                continue
            expected_files.add(prefix + state)
            check_number_file(problems, os.path.join(work, prefix + state), F6, count,
                              "one per completed phase, from LD")

    expected_files.add(RECORD)
    check_record(problems, work, tmax, env_values, required, outputs, selected, states)

    actual_files = set(os.listdir(work))
    problems.check(actual_files == expected_files,
                   f"unexpected files {sorted(actual_files - expected_files)[:10]}, "
                   f"missing files {sorted(expected_files - actual_files)[:10]}")

    for output, start, end, hours, tolerance in args.period:
        # Only the main peaks count: those above the midrange of the output in the window,
        # so that a small wiggle near a trough is not taken for a cycle.
        peak_times, row_times, values = peaks_of.get(output, ([], [], []))
        window = [v for t, v in zip(row_times, values) if float(start) <= t <= float(end)]
        midrange = (min(window) + max(window)) / 2 if window else 0.0
        value_at = dict(zip(row_times, values))
        peaks = [t for t in peak_times if float(start) <= t <= float(end) and value_at[t] > midrange]
        if not problems.check(len(peaks) >= 3, f"{output}: {len(peaks)} peaks in [{start}, {end}], too few for a period"):
            continue
        period = (peaks[-1] - peaks[0]) / (len(peaks) - 1)
        problems.check(math.isclose(period, float(hours), abs_tol=float(tolerance)),
                       f"{output}: mean period {period:.3f} h in [{start}, {end}], expected {hours} +- {tolerance}")
        print(f"{output}: mean period {period:.3f} h over {len(peaks)} peaks in [{start}, {end}]")

    print(f"{os.path.basename(os.path.normpath(args.example))}: {nrows} recorded steps to t = {times[-1]}, "
          f"{len(required)} outputs, {len(selected)} integrated states, "
          f"{light_phases} light and {dark_phases} dark phases")
    if problems.items:
        print("FAILED:\n  " + "\n  ".join(problems.items))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
