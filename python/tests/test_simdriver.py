"""The Python module against the programs: the same files, summaries and batches, and its errors."""

import multiprocessing
import os
import pickle
import shutil
import subprocess
import threading
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import simdriver

BIN = Path(os.environ.get("SIMDRIVER_BIN", "bin"))
EXAMPLES = Path(simdriver.SHARE_DIR) / "examples"
# A child Python finds this very package wherever it runs.
CHILD_ENV = dict(os.environ, PYTHONPATH=str(Path(simdriver.__file__).resolve().parent.parent),
                 MPLBACKEND="Agg")
INPUT_FILES = {"tamzel03_b.int", "tamzel03_b.ops", "tamzel03_b.vals", "README.md"}


def program(name, *args, cwd=None, status=0):
    done = subprocess.run([str((BIN / name).resolve()), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == status, done.stderr
    return done


def run_dir(tmp_path, example, extra_vals=""):
    """A copy of an example's run directory, with lines appended to its .vals."""
    d = tmp_path / example
    shutil.copytree(EXAMPLES / example, d)
    if extra_vals:
        with open(d / "tamzel03_b.vals", "a") as f:
            f.write(extra_vals)
    return d


def results_of(directory):
    return {p.name: p.read_bytes() for p in sorted(Path(directory).iterdir())
            if p.name not in INPUT_FILES and p.is_file()}


@pytest.fixture(scope="module")
def entrained(tmp_path_factory):
    """simdriver's own run of the entrained example, and the module's of the same inputs."""
    d = run_dir(tmp_path_factory.mktemp("cli"), "entrained")
    program("simdriver", cwd=d)
    return d, simdriver.run(simdriver.Inputs.from_dir(d))


# (example, settings given to the module, the same as .vals lines for simdriver)
CASES = [
    ("entrained", {}, ""),
    ("pulse", {"trPo": 30.0, "light_level": 0.2}, "trPo=30\nlight_level=0.2\n"),
]


@pytest.mark.parametrize("example,settings,vals", CASES, ids=[c[0] for c in CASES])
def test_write_gives_simdriver_files_byte_for_byte(tmp_path, example, settings, vals):
    cli = run_dir(tmp_path, example, vals)
    program("simdriver", cwd=cli)
    inputs = simdriver.Inputs.example(example).with_settings(settings)
    out = tmp_path / "module"
    out.mkdir()
    simdriver.run(inputs).write(out)
    expected = results_of(cli)
    assert "Time" in expected and "MnPoPeaks" in expected
    got = results_of(out)
    assert sorted(got) == sorted(expected)
    for name in expected:
        if name == ".simdriver-run" and vals:
            # The record gives each input's digest: simdriver's .vals holds the settings the
            # module was given beside the file.
            def without_vals(text):
                return [line for line in text.splitlines() if not line.startswith(b"input tamzel03_b.vals = ")]
            assert without_vals(got[name]) == without_vals(expected[name])
            assert got[name] != expected[name]
            continue
        assert got[name] == expected[name], name


def test_arrays_equal_the_files_to_their_printed_digits(entrained):
    d, r = entrained
    # The files print six decimals.
    half_unit = 5e-7 * (1 + 1e-9)
    assert np.all(np.abs(r.time - np.loadtxt(d / "Time")) <= half_unit)
    assert np.all(np.abs(r.light - np.loadtxt(d / "LD")) <= half_unit)
    assert set(r.values) == {p for p in results_of(d) if (d / (p + "Peaks")).exists()}
    for name, values in r.values.items():
        assert np.all(np.abs(values - np.loadtxt(d / name)) <= half_unit), name
    df = r.to_pandas()
    assert list(df.columns) == list(r.values) + ["light"]
    assert df.index.name == "time" and len(df) == len(r.time)
    assert np.array_equal(df["MnPo"].to_numpy(), r.values["MnPo"])


def test_arrays_are_views_of_the_run_that_outlive_it(entrained):
    _, r = entrained
    a = r.values["MnPo"]
    assert not a.flags.writeable and not a.flags.owndata
    copy = a.copy()
    del r
    assert np.array_equal(a, copy)


def test_summary_equals_simdriver_summary(entrained, tmp_path):
    d, r = entrained
    out = tmp_path / "summary"
    out.mkdir()
    program("simdriver-summary", "--into", out, d)
    text = (out / "summary.csv").read_text()
    body = "".join(l for l in text.splitlines(keepends=True) if not l.startswith("#"))
    assert r.summary_csv() == body
    df = r.summary()
    assert list(df["output"]) == list(r.values)
    assert (df["status"] == "ok").all()


def test_peaks_are_the_summarys_main_peaks_refined_near_their_rows(entrained, tmp_path):
    d, r = entrained
    out = tmp_path / "summary"
    out.mkdir()
    program("simdriver-summary", "--into", out, d)
    listed = pd.read_csv(out / "peaks.csv", comment="#", float_precision="round_trip")
    for name in ("MnPo", "Cn"):
        for kind, turns in (("peak", r.peaks(name)), ("trough", r.troughs(name))):
            mine = listed[(listed["output"] == name) & (listed["kind"] == kind)]
            assert len(turns) == len(mine) > 5, (name, kind)
            assert np.array_equal(turns["time"].to_numpy(), mine["time_h"].to_numpy())
            assert np.array_equal(turns["light_driven"].to_numpy(), (mine["role"] != "clock").to_numpy())
            # refined between its neighbouring rows, from the values as the files print them
            t = r.time
            assert np.all(np.abs(turns["recorded_time"].to_numpy() - t[turns["row"]]) <= 5e-7)
            assert np.all((t[turns["row"] - 1] <= turns["time"]) & (turns["time"] <= t[turns["row"] + 1]))
    with pytest.raises(KeyError, match='did you mean "MnPo"'):
        r.peaks("MnP0")


def sweep_values():
    return {"trPo": [25, 27.5, 30, 32.5] * 3, "light_level": [0.05] * 4 + [0.1] * 4 + [0.2] * 4}


def test_batch_equals_simdriver_batch(tmp_path):
    base = run_dir(tmp_path, "entrained")
    sweep = sweep_values()
    # one impossible run: a negative run length fails alone
    sweep["extra_dark_time"] = [0] * 11 + [-1000]
    csv = tmp_path / "sweep.csv"
    with open(csv, "w") as f:
        f.write("run," + ",".join(sweep) + "\n")
        for i in range(12):
            f.write(f"{i + 1}," + ",".join(f"{sweep[k][i]:g}" for k in sweep) + "\n")
    out = tmp_path / "summary.csv"
    program("simdriver-batch", "--quiet", "--jobs", 3, "--out", out, base, csv, status=1)
    df = simdriver.batch(simdriver.Inputs.from_dir(base), sweep, jobs=3, progress=False)
    assert df.attrs["csv"] == out.read_text()
    assert set(df["run"]) == set(range(1, 13))
    assert set(df.loc[df["run"] == 12, "status"]) == {"failed"}
    assert (df.loc[df["run"] != 12, "status"] == "ok").all()
    # a DataFrame with its own identifiers gives the same rows under them
    table = pd.DataFrame(sweep).assign(run=[f"r{i}" for i in range(12)])
    again = simdriver.batch(simdriver.Inputs.from_dir(base), table, jobs=2, progress=False)
    assert list(again["run"].unique()) == [f"r{i}" for i in range(12)]
    assert again.drop(columns="run").equals(df.drop(columns="run"))


def test_runs_on_two_threads_equal_the_same_runs_in_turn():
    base = simdriver.Inputs.example("entrained")
    inputs = [base.with_settings(trPo=25.0), base.with_settings(trPo=32.0, light_level=0.3)]
    alone = [simdriver.run(i).summary_csv() for i in inputs]
    together = [None, None]

    def work(k):
        together[k] = simdriver.run(inputs[k]).summary_csv()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone
    assert alone[0] != alone[1]


def batch_in_a_process(inputs):
    return simdriver.batch(inputs, {"trPo": [26.0, 31.0]}, jobs=1, progress=False).attrs["csv"]


def test_pickles_round_trip_and_a_batch_in_other_processes(entrained):
    _, r = entrained
    inputs = simdriver.Inputs.example("pulse").with_settings(trPo=29.0)
    back = pickle.loads(pickle.dumps(inputs))
    assert back.settings == inputs.settings and back.names == inputs.names
    r2 = pickle.loads(pickle.dumps(r))
    assert np.array_equal(r2.time, r.time) and r2.summary_csv() == r.summary_csv()
    for name in r.values:
        assert np.array_equal(r2.values[name], r.values[name])
    assert r2.integrals["light"].equals(r.integrals["light"])
    here = batch_in_a_process(inputs)
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        there = pool.map(batch_in_a_process, [inputs, back])
    assert there == [here, here]


def test_cycle_gives_simdriver_cycles_files(tmp_path):
    d = run_dir(tmp_path, "entrained")
    out = tmp_path / "cycle"
    # looser than the defaults, to be quick
    program("simdriver-cycle", "--no-sensitivity", "--points", 24, "--reltol", 1e-8, "--abstol", 1e-10,
            "--out", out, d)
    got = simdriver.cycle(simdriver.Inputs.from_dir(d), points=24, reltol=1e-8, abstol=1e-10,
                          sensitivities=False)
    expected = {p.stem: p.read_text() for p in out.glob("*.csv")}
    assert {"cycle", "floquet", "orbit", "iprc"} <= set(expected)
    assert set(got) == set(expected)
    for name, text in expected.items():
        assert got[name].attrs["csv"] == text, name
    free = got["cycle"].set_index("condition").loc["free"]
    assert free["status"] == "limit_cycle" and 23 < free["period_h"] < 25
    assert got["cycle"].attrs["notes"]["marker"].startswith("MnPo")
    with pytest.raises(simdriver.InputError, match='did you mean "MnPo"'):
        simdriver.cycle(simdriver.Inputs.from_dir(d), marker="MnP0")


def test_names_and_settings():
    inputs = simdriver.Inputs.example("entrained")
    names = inputs.names
    assert "trPo" in names["parameters"] and "MnPo" in names["states"]
    assert "light_level" in names["environment"] and "production_MnPo" in names["outputs"]
    a = inputs.with_settings({"trPo": 30.0}, light_level=0.2)
    assert a.settings == [("trPo", 30.0), ("light_level", 0.2)] and inputs.settings == []
    # applied like lines appended to .vals: the last of a name wins
    assert (simdriver.run(a.with_settings(trPo=20.0)).summary_csv()
            == simdriver.run(inputs.with_settings(light_level=0.2, trPo=20.0)).summary_csv())


def test_outputs_chosen_by_name():
    r = simdriver.run(simdriver.Inputs.example("entrained"), outputs=["Cn", "MnPo"])
    assert list(r.values) == ["MnPo", "Cn"] or list(r.values) == ["Cn", "MnPo"]
    assert set(r.summary()["output"]) == {"Cn", "MnPo"}
    with pytest.raises(simdriver.InputError, match='"MnP0" names no output of the model'):
        simdriver.run(simdriver.Inputs.example("entrained"), outputs=["MnP0"])


def test_bad_inputs_raise_the_documented_errors(tmp_path):
    inputs = simdriver.Inputs.example("entrained")
    with pytest.raises(simdriver.InputError) as e:
        inputs.with_settings(trP0=1.0)
    assert str(e.value) == ('"trP0" names no state, parameter or environment value of the model'
                            ' (did you mean "trPo"?)')

    bad = run_dir(tmp_path, "entrained")
    lines = (bad / "tamzel03_b.ops").read_text().splitlines()
    lines[1] = "x"
    (bad / "tamzel03_b.ops").write_text("\n".join(lines) + "\n")
    with pytest.raises(simdriver.InputError) as e:
        simdriver.Inputs.from_dir(bad)
    assert e.value.line == 2 and e.value.file.endswith("tamzel03_b.ops")
    cli = subprocess.run([str((BIN / "simdriver").resolve())], cwd=bad, capture_output=True, text=True)
    # the same message, the file named by the path it was read from
    assert cli.returncode == 1 and str(e.value) == f"{bad}/{cli.stderr.strip()}"

    with pytest.raises(simdriver.InputError, match="run length"):
        simdriver.run(inputs.with_settings(extra_dark_time=-1000.0))
    with pytest.raises(simdriver.InputError):
        simdriver.Inputs.from_dir(tmp_path / "nowhere")
    with pytest.raises(ValueError, match="entrained"):
        simdriver.Inputs.example("entrainedd")
    with pytest.raises(simdriver.InputError, match="trP0"):
        simdriver.batch(inputs, {"trP0": [1.0]}, progress=False)


def test_an_integration_that_cannot_go_on_raises_simdriver_message_with_the_run_so_far(tmp_path):
    cli = run_dir(tmp_path, "entrained", "trPo=-1e10\n")
    done = subprocess.run([str((BIN / "simdriver").resolve())], cwd=cli, capture_output=True, text=True)
    assert done.returncode == 1
    with pytest.raises(simdriver.IntegrationError) as e:
        simdriver.run(simdriver.Inputs.from_dir(cli))
    assert str(e.value).startswith("The integration stopped at t = ")
    # simdriver's message, less what it says of the files it wrote
    assert str(e.value) + " The result files hold the steps recorded up to there." in done.stderr
    out = tmp_path / "module"
    out.mkdir()
    e.value.result.write(out)
    assert results_of(out) == results_of(cli)


# A run, then a batch, each long enough to be stopped by Ctrl-C.
INTERRUPTED = """
import simdriver, sys
inputs = simdriver.Inputs.example("entrained")
for what in ("run", "batch"):
    print("started", flush=True)
    try:
        if what == "run":
            simdriver.run(inputs.with_settings(extra_dark_time=1e7))
        else:
            simdriver.batch(inputs, {"trPo": [30.0 + k / 1e4 for k in range(100000)]}, jobs=2,
                            progress=False)
    except KeyboardInterrupt:
        print("interrupted", what, flush=True)
"""


def test_ctrl_c_stops_a_run_or_a_batch_at_its_next_step():
    import signal
    import sys
    import time
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED], stdout=subprocess.PIPE, text=True,
                             env=CHILD_ENV)
    try:
        for what in ("run", "batch"):
            assert child.stdout.readline() == "started\n"
            time.sleep(0.5)
            child.send_signal(signal.SIGINT)
            assert child.stdout.readline() == f"interrupted {what}\n"
        child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0


def test_write_refuses_a_locked_directory_and_leaves_nothing(entrained, tmp_path):
    import fcntl
    _, r = entrained
    out = tmp_path / "locked"
    out.mkdir()
    fd = os.open(out, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with pytest.raises(simdriver.Error, match="another simdriver run is using this directory"):
            r.write(out)
    finally:
        os.close(fd)
    assert list(out.iterdir()) == []


def test_the_readmes_script_runs_as_shown(tmp_path):
    import re
    import sys
    readme = (Path(os.environ.get("SIMDRIVER_SOURCE", "..")) / "README.md").read_text()
    section = readme.split("## From Python", 1)[1]
    script = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert "simdriver.batch" in script and "savefig" in script
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120, env=CHILD_ENV)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "MnPo.png").stat().st_size > 0
    lines = done.stdout.split("\n")
    assert lines[0].split() == ["trPo", "period_ld_h", "period_free_h", "rhythm_free"]
    rows = [l.split() for l in lines[1:] if l]
    assert [float(r[0]) for r in rows] == [26.0, 28.0, 30.0, 32.0, 34.0]
    for r in rows:
        assert 20 < float(r[2]) < 30 and r[3] in ("rhythmic", "damped")
