#!/usr/bin/env python3
"""Runs simdriver on the shipped examples with every output but 136 required and checks that
every result file is, byte for byte, what the runs wrote when the integrator stood on CVODE
(main at 9c4fc33), before it moved to CVODES.

Usage: check_identical.py --simdriver BIN --examples DIR --expected DIR --workdir DIR [--write]

--write records the hashes of the files a build writes (run it with the reference build).
Only the standard library is used.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys

MODEL = "tamzel03_b"
EXAMPLES = ("entrained", "pulse", "perturbation")
NUM_OUTPUTS = 251
DISPLAY_OUTPUT = 136


def digest(data):
    """64 bits of SHA-256: enough to tell any change, short enough to keep beside the test."""
    return hashlib.sha256(data).hexdigest()[:16]


def run_example(simdriver, example_dir, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for ext in (".vals", ".int"):
        shutil.copy(os.path.join(example_dir, MODEL + ext), work)
    with open(os.path.join(work, MODEL + ".ops"), "w", encoding="ascii") as f:
        f.write("".join(f"{k}\n" for k in range(1, NUM_OUTPUTS + 1) if k != DISPLAY_OUTPUT))
    done = subprocess.run([simdriver], cwd=work, capture_output=True, timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f"simdriver failed in {work}: {done.stderr.decode(errors='replace')}")
    inputs = {MODEL + ext for ext in (".vals", ".int", ".ops")}
    hashes = {}
    for name in sorted(os.listdir(work)):
        # The run's record is no result file, and names the directories it read from.
        if name in inputs or name == ".simdriver-run":
            continue
        with open(os.path.join(work, name), "rb") as f:
            hashes[name] = digest(f.read())
    hashes["(stdout)"] = digest(done.stdout)
    hashes["(stderr)"] = digest(done.stderr)
    return hashes


def read_expected(path):
    expected = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            expected[name] = digest
    return expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simdriver", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    problems = []
    for example in EXAMPLES:
        hashes = run_example(args.simdriver, os.path.join(args.examples, example),
                             os.path.join(args.workdir, example))
        path = os.path.join(args.expected, example + ".sha256")
        if args.write:
            with open(path, "w", encoding="ascii") as f:
                f.write("".join(f"{digest}  {name}\n" for name, digest in hashes.items()))
            continue
        expected = read_expected(path)
        for name in sorted(set(expected) | set(hashes)):
            if name not in hashes:
                problems.append(f"{example}: {name} was not written")
            elif name not in expected:
                problems.append(f"{example}: {name} was written, and was not before")
            elif hashes[name] != expected[name]:
                problems.append(f"{example}: {name} differs")
        print(f"{example}: {len(hashes)} files compared")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
