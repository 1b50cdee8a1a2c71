#!/usr/bin/env python3
"""simdriver-cycle through its binary: the files and their CT, and what a user gets wrong.

Usage: check_cycle.py --bin DIR --examples DIR --scratch DIR

The engine's numbers are checked by the unit tests; here the runs use loose tolerances and few
points, so that they stay quick under the sanitizers too. Only the standard library is used.
"""

import argparse
import csv
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import time

MODEL = "tamzel03_b"
FILES = ("cycle.csv", "floquet.csv", "orbit.csv", "orbit_summary.csv", "iprc.csv", "sensitivity.csv")
QUICK = ["--points", "24", "--reltol", "1e-6", "--abstol", "1e-8"]


class Problems:
    def __init__(self):
        self.items = []

    def check(self, condition, message):
        if not condition:
            self.items.append(message)
        return condition


def run_dir(scratch, name, example, extra_vals=""):
    d = os.path.join(scratch, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for ext in (".vals", ".int", ".ops"):
        shutil.copy(os.path.join(example, MODEL + ext), d)
    if extra_vals:
        with open(os.path.join(d, MODEL + ".vals"), "a", encoding="ascii") as f:
            f.write(extra_vals)
    return d


def cycle(bin_dir, *args):
    p = subprocess.run([os.path.join(bin_dir, "simdriver-cycle"), *args], capture_output=True,
                       text=True, timeout=900)
    return p.returncode, p.stdout, p.stderr


def table(path):
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    keys = {}
    for line in lines:
        if line.startswith("# ") and " = " in line:
            k, v = line[2:].split(" = ", 1)
            keys[k] = v
    rows = list(csv.DictReader(line for line in lines if line and not line.startswith("#")))
    return keys, rows


def num(text):
    return float(text) if text != "" else None


def ct(t, tau):
    c = (24 * t / tau) % 24
    return 0.0 if c >= 24 else c


def check_entrained(problems, bin_dir, examples, scratch):
    d = run_dir(scratch, "entrained", os.path.join(examples, "entrained"))
    out = os.path.join(scratch, "entrained-out")
    shutil.rmtree(out, ignore_errors=True)
    code, _, err = cycle(bin_dir, *QUICK, "--out", out, d)
    if not problems.check(code == 0, f"entrained: exit {code}: {err}"):
        return
    for name in FILES:
        problems.check(os.path.isfile(os.path.join(out, name)), f"entrained: no {name}")
    keys, rows = table(os.path.join(out, "cycle.csv"))
    by = {r["condition"]: r for r in rows}
    problems.check(set(by) == {"free", "entrained"}, f"cycle.csv conditions {sorted(by)}")
    problems.check(by["free"]["status"] == "limit_cycle", f"free status {by['free']['status']}")
    problems.check(by["entrained"]["status"] == "entrained", f"entrained status {by['entrained']['status']}")
    tau, psi = num(by["free"]["period_h"]), num(by["entrained"]["psi_h"])
    problems.check(abs(tau - 24.0007) < 1e-3, f"tau {tau}")
    problems.check(abs(psi - 7.31) < 0.05, f"psi {psi}")
    problems.check(by["free"]["psi_h"] == "", "free has a psi")
    for k in ("reltol", "abstol", "marker", "free", "entrained", "ct_h", "trivial_multiplier_error"):
        problems.check(k in keys, f"cycle.csv lacks the header key {k}")
    problems.check(keys.get("reltol") == "1e-06", f"reltol header {keys.get('reltol')}")

    # CT: entrained, 24 phase / tau; free, 24 (psi + phase) / tau; the marker's free maximum
    # at the CT the entrainment gives it.
    _, orbit = table(os.path.join(out, "orbit.csv"))
    problems.check(len(orbit) == 48, f"orbit.csv has {len(orbit)} rows, not 2 x 24")
    for r in orbit:
        phase, got = num(r["phase_h"]), num(r["ct_h"])
        want = ct(phase, tau) if r["condition"] == "entrained" else ct(psi + phase, tau)
        if not problems.check(got is not None and abs(got - want) < 1e-9,
                              f"orbit.csv {r['condition']} phase {phase}: ct_h {got}, want {want}"):
            break
    _, summary = table(os.path.join(out, "orbit_summary.csv"))
    marker = [r for r in summary if r["condition"] == "free" and r["name"] == "MnPo" and r["kind"] == "state"]
    if problems.check(len(marker) == 1, "orbit_summary.csv has no free MnPo row"):
        problems.check(abs(num(marker[0]["max_ct_h"]) - ct(psi, tau)) < 1e-3,
                       f"the free marker maximum at CT {marker[0]['max_ct_h']}, not 24 psi / tau = {ct(psi, tau)}")

    _, floquet = table(os.path.join(out, "floquet.csv"))
    problems.check(len(floquet) == 2 * 83, f"floquet.csv has {len(floquet)} rows")
    _, iprc = table(os.path.join(out, "iprc.csv"))
    problems.check(len(iprc) == 24 and all(r["condition"] == "free" for r in iprc), "iprc.csv rows")
    if iprc:
        problems.check("z_MnPo" in iprc[0] and "light" in iprc[0] and "p_trPo" in iprc[0], "iprc.csv columns")
    _, sens = table(os.path.join(out, "sensitivity.csv"))
    values = [r for r in sens]
    problems.check(all(num(r["value"]) != 0 for r in values), "sensitivity.csv lists a parameter of value 0")
    # 238 parameters, the five ox production rates 0.
    problems.check(len(values) == 233, f"sensitivity.csv has {len(values)} rows, not the 233 nonzero parameters")
    problems.check(all(r["dtau_dp"] != "" and r["dpsi_dp"] != "" for r in values), "sensitivity.csv blanks")
    first = values[0]
    problems.check(first["parameter"] == "bin" and first["index"] == "1", f"sensitivity.csv first row {first}")
    problems.check(abs(num(first["dlntau_dlnp"]) - num(first["value"]) / tau * num(first["dtau_dp"])) < 1e-12,
                   "dlntau_dlnp is not p / tau dtau_dp")
    png = os.path.join(out, "cycle.png")
    if problems.check(os.path.isfile(png), f"no cycle.png: {err}"):
        with open(png, "rb") as f:
            problems.check(f.read(8) == b"\x89PNG\r\n\x1a\n", "cycle.png is no PNG")
    problems.check(not any(n.startswith(".simdriver-tmp-") for n in os.listdir(out)), "temporaries left")


def check_without_cycles(problems, bin_dir, examples, scratch):
    # The pulse example has no light/dark cycles: no entrained condition, and no CT.
    d = run_dir(scratch, "pulse", os.path.join(examples, "pulse"))
    code, _, err = cycle(bin_dir, *QUICK, "--no-sensitivity", d)
    out = os.path.join(d, "cycle")
    if not problems.check(code == 0, f"pulse: exit {code}: {err}"):
        return
    keys, rows = table(os.path.join(out, "cycle.csv"))
    problems.check([r["condition"] for r in rows] == ["free"], "pulse: conditions")
    problems.check(keys.get("entrained", "").startswith("none"), "pulse: the entrained key")
    _, orbit = table(os.path.join(out, "orbit.csv"))
    problems.check(orbit and all(r["ct_h"] == "" for r in orbit), "pulse: ct_h without a light/dark cycle")
    _, iprc = table(os.path.join(out, "iprc.csv"))
    problems.check(iprc == [], "pulse: iprc rows without sensitivities")


def check_bad_input(problems, bin_dir, examples, scratch):
    base = os.path.join(examples, "entrained")
    # A mistake on the command line exits 2, as in every tool; one in what it computes, 1.
    cases = [
        ("marker that is no state", "", ["--marker", "Nope"], "--marker \"Nope\" is not a state", 1),
        ("light that is no number", "", ["--light", "bright"], "--light needs a number", 2),
        ("orbit that does not exist", "umR_McRo=0\n", [], "no limit cycle", 1),
        ("parameter set that blows up", "umPo=-1\n", [], "the integration failed", 1),
    ]
    for label, vals, args, expected, status in cases:
        d = run_dir(scratch, "bad", base, vals)
        out = os.path.join(d, "cycle")
        code, _, err = cycle(bin_dir, *QUICK, "--no-sensitivity", *args, d)
        lines = err.strip().split("\n")
        problems.check(code == status, f"{label}: exit {code}")
        problems.check(len(lines) == 1 and lines[0].startswith("simdriver-cycle: ") and expected in lines[0],
                       f"{label}: message {err!r}")
        problems.check(not os.path.exists(out), f"{label}: left {out} behind")
        # Into a directory of earlier results: they stay as they were.
        os.makedirs(out)
        with open(os.path.join(out, "cycle.csv"), "w") as f:
            f.write("earlier\n")
        code, _, _ = cycle(bin_dir, *QUICK, "--no-sensitivity", *args, d)
        with open(os.path.join(out, "cycle.csv")) as f:
            problems.check(f.read() == "earlier\n", f"{label}: the earlier cycle.csv changed")
        problems.check(sorted(os.listdir(out)) == ["cycle.csv"], f"{label}: {os.listdir(out)} in {out}")

    d = run_dir(scratch, "locked", base)
    out = os.path.join(d, "cycle")
    os.makedirs(out)
    fd = os.open(out, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        code, _, err = cycle(bin_dir, *QUICK, d)
        problems.check(code == 1 and "another simdriver-cycle is writing into" in err, f"locked: {code} {err!r}")
    finally:
        os.close(fd)
    # An interrupt while it computes: exit 128 + SIGINT, nothing written (tight tolerances keep it
    # busy for seconds).
    p = subprocess.Popen([os.path.join(bin_dir, "simdriver-cycle"), "--reltol", "1e-12", "--abstol", "1e-14",
                          "--out", os.path.join(d, "interrupted"), d], stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    _, err = p.communicate(timeout=600)
    problems.check(p.returncode == 128 + signal.SIGINT and "interrupted" in err,
                   f"SIGINT: exit {p.returncode}: {err!r}")
    problems.check(not os.path.exists(os.path.join(d, "interrupted")), "SIGINT: the output directory is left")
    link = os.path.join(d, "link")
    os.symlink(out, link)
    code, _, err = cycle(bin_dir, *QUICK, "--out", link, d)
    problems.check(code == 1 and "symbolic link" in err, f"--out through a symlink: {code} {err!r}")
    code, _, err = cycle(bin_dir, "--points", "0", d)
    problems.check(code == 2 and "--points needs a whole number of at least 1" in err, f"--points 0: {err!r}")
    # The one option syntax: --name=VALUE, and "--" before the operand.
    code, _, err = cycle(bin_dir, "--points=0", "--", d)
    problems.check(code == 2 and "--points needs a whole number of at least 1" in err, f"--points=0: {err!r}")
    code, _, err = cycle(bin_dir, "--point", "5", d)
    problems.check(code == 2 and err.strip() == 'simdriver-cycle: unknown option "--point" (see simdriver-cycle --help)',
                   f"--point: {err!r}")
    code, out_text, _ = cycle(bin_dir, "--version")
    problems.check(code == 0 and out_text.startswith("simdriver-cycle "), "--version")
    code, out_text, _ = cycle(bin_dir, "--help")
    problems.check(code == 0 and "usage: simdriver-cycle" in out_text and "--no-sensitivity" in out_text, "--help")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("group", choices=["Files", "WithoutCycles", "BadInput"])
    args = parser.parse_args()
    os.makedirs(args.scratch, exist_ok=True)
    problems = Problems()
    {"Files": check_entrained, "WithoutCycles": check_without_cycles, "BadInput": check_bad_input}[args.group](
        problems, args.bin, args.examples, args.scratch)
    for p in problems.items:
        print(p, file=sys.stderr)
    print(f"{args.group}: {len(problems.items)} problems")
    return 1 if problems.items else 0


if __name__ == "__main__":
    sys.exit(main())
