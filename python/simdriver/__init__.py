"""The simulator from Python: inputs, runs and batches, with results as numpy arrays and pandas tables.

    import simdriver
    inputs = simdriver.Inputs.example("entrained").with_settings(trPo=30.0)
    result = simdriver.run(inputs)
    result.to_pandas()["MnPo"].plot()

Everything is computed by the library the programs use; this package only hands it over.
"""

import io
import os
import sys

from . import _simdriver
from ._location import SHARE_DIR

Error = _simdriver.Error
InputError = _simdriver.InputError
IntegrationError = _simdriver.IntegrationError

__all__ = ["Inputs", "Result", "run", "batch", "cycle", "Error", "InputError", "IntegrationError"]

_MODELS_DIR = os.path.join(SHARE_DIR, "models")
_EXAMPLES_DIR = os.path.join(SHARE_DIR, "examples")


def _pandas():
    try:
        import pandas
    except ImportError:
        raise ImportError("simdriver: this needs pandas (Debian package python3-pandas)") from None
    return pandas


class Inputs:
    """The seven input files of a run as read, with settings given beside them.

    Made by Inputs.from_dir or Inputs.example; with_settings makes new ones. They pickle with
    the files' texts, so another process makes the same inputs without the files.
    """

    __slots__ = ("_in",)

    def __init__(self, handle):
        self._in = handle

    @classmethod
    def from_dir(cls, path):
        """The inputs of the run directory `path`, read as simdriver reads its own."""
        return cls(_simdriver._Inputs.from_dir(os.fspath(path), _MODELS_DIR))

    @classmethod
    def example(cls, name):
        """A shipped example's inputs: "entrained", "pulse" or "perturbation"."""
        path = os.path.join(_EXAMPLES_DIR, name)
        known = sorted(n for n in os.listdir(_EXAMPLES_DIR)
                       if os.path.isfile(os.path.join(_EXAMPLES_DIR, n, "tamzel03_b.vals")))
        if name not in known:
            raise ValueError(f"no example {name!r}; the examples are {', '.join(known)}")
        return cls.from_dir(path)

    def with_settings(self, settings=None, /, **kw):
        """New inputs with name=value settings applied after the .vals file's (the last one of
        a name wins). A name that names no state, parameter or environment value raises
        InputError."""
        pairs = list(dict(settings or {}).items()) + list(kw.items())
        return Inputs(self._in.with_settings([(str(k), float(v)) for k, v in pairs]))

    @property
    def names(self):
        """The model's names: a dict of lists under states, parameters, environment, outputs."""
        return self._in.names

    @property
    def settings(self):
        """The settings given beside the files, in order, as (name, value)."""
        return list(self._in.settings)

    @property
    def warnings(self):
        """What reading the files found that a run takes as it stands, as simdriver prints it."""
        return list(self._in.warnings)

    @property
    def directory(self):
        return self._in.directory

    def __reduce__(self):
        return (_inputs_from_state, (self._in.directory, self._in.texts, self._in.settings))

    def __repr__(self):
        return f"<simdriver.Inputs {self._in.directory!r} with {len(self._in.settings)} settings>"


def _inputs_from_state(directory, texts, settings):
    return Inputs(_simdriver._Inputs.from_texts(directory, texts, settings, _MODELS_DIR))


class Result:
    """One finished run: its recorded rows, peaks, integrals and summary."""

    __slots__ = ("_r",)

    def __init__(self, handle):
        self._r = handle

    @property
    def inputs(self):
        return Inputs(self._r.inputs)

    @property
    def time(self):
        """The recorded times (hours), a read-only view of the run's own buffer."""
        return self._r.time

    @property
    def light(self):
        """The light level at each recorded time."""
        return self._r.light

    @property
    def values(self):
        """Per required output, its recorded values (read-only views, no copies)."""
        return self._r.values

    @property
    def warnings(self):
        """The run's warnings, as simdriver prints them."""
        return list(self._r.warnings)

    @property
    def integrals(self):
        """The light-phase and dark-phase integrals: {"light": DataFrame, "dark": DataFrame},
        one column per selected state, one row per closed phase."""
        pd = _pandas()
        out = {}
        for kind, per_state in self._r.integrals.items():
            df = pd.DataFrame({k: pd.Series(v, dtype=float) for k, v in per_state.items()})
            df.index.name = "phase"
            out[kind] = df
        return out

    def to_pandas(self):
        """A DataFrame indexed by time: one column per required output, then light."""
        pd = _pandas()
        columns = dict(self._r.values)
        columns["light"] = self._r.light
        return pd.DataFrame(columns, index=pd.Index(self._r.time, name="time"), copy=False)

    def _turns(self, name, peaks):
        pd = _pandas()
        return pd.DataFrame(self._r.turns(name, peaks))

    def peaks(self, name):
        """The main peaks of output `name` as the summary finds them: the recorded row, its
        time and value, and the refined time and value."""
        return self._turns(name, True)

    def troughs(self, name):
        """The main troughs of output `name`, as peaks()."""
        return self._turns(name, False)

    def summary(self, cycles=None):
        """The summary as simdriver-summary writes it (summary.csv's rows), as a DataFrame."""
        return _read_summary(self.summary_csv(cycles))

    def summary_csv(self, cycles=None):
        """The summary's text after its '#' lines, as simdriver-summary writes it."""
        return self._r.summary_csv(_cycles(cycles))

    def write(self, directory):
        """The result files in `directory` as simdriver writes them in its own: byte for byte,
        all or nothing, the directory locked while they are written."""
        stale = self._r.write(os.fspath(directory))
        if stale:
            sys.stderr.write(stale)

    def __reduce__(self):
        return (_result_from_state, (Inputs(self._r.inputs), self._r.state()))

    def __repr__(self):
        return f"<simdriver.Result {len(self._r.time)} rows>"


def _result_from_state(inputs, state):
    return Result(_simdriver._Result.from_state(inputs._in, state))


def _cycles(cycles):
    return _simdriver.DEFAULT_CYCLES if cycles is None else int(cycles)


def _read_summary(text):
    pd = _pandas()
    lines = [l for l in text.splitlines(keepends=True) if not l.startswith("#")]
    return pd.read_csv(io.StringIO("".join(lines)), keep_default_na=False, na_values=[""],
                       float_precision="round_trip")


def run(inputs, reltol=0.01, abstol=0.001, max_step=1.0, outputs=None):
    """One run of `inputs` at simdriver's tolerances (by default), as a Result. `outputs`, when
    given, are the names of the outputs to record in place of the .ops file's.

    Raises InputError for inputs a run cannot start from, IntegrationError (with the run so far
    as its .result) when the integration cannot go on, and KeyboardInterrupt at the next step
    after Ctrl-C."""
    names = [] if outputs is None else [str(n) for n in outputs]
    r = Result(_simdriver.run(inputs._in, float(reltol), float(abstol), float(max_step), names))
    if r._r.failed:
        e = IntegrationError(r._r.message)
        e.result = r
        raise e
    return r


def _sweep_table(sweep):
    """(columns, run identifiers, values per column) of a DataFrame or a dict of lists."""
    if hasattr(sweep, "columns") and hasattr(sweep, "to_dict"):
        data = {str(c): list(sweep[c]) for c in sweep.columns}
    else:
        data = {str(k): list(v) for k, v in dict(sweep).items()}
    ids = [str(i) for i in data.pop("run", [])]
    columns = list(data)
    return columns, ids, [[float(x) for x in data[c]] for c in columns]


class _Bar:
    """Runs done, their rate and the time left, on a terminal's or a notebook's stderr."""

    def __init__(self, stream):
        import time
        self._time = time.monotonic
        self._start = self._time()
        self._stream = stream

    def __call__(self, done, total):
        seconds = self._time() - self._start
        rate = done / seconds if seconds > 0 else 0.0
        left = f", {(total - done) / rate:.0f} s left" if rate > 0 and done < total else ""
        width = 30
        filled = width * done // total if total else width
        self._stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} runs, "
                           f"{rate:.1f} runs/s{left}   ")
        if done == total:
            self._stream.write("\n")
        self._stream.flush()


def _cores():
    """The cores this process may run on (taskset), every core for "every core"."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _progress_stream(progress):
    if progress is False:
        return None
    if progress is True:
        return sys.stderr
    stream = sys.stderr
    in_notebook = "ipykernel" in sys.modules
    return stream if in_notebook or (hasattr(stream, "isatty") and stream.isatty()) else None


def batch(inputs, sweep, jobs=None, reltol=1e-4, abstol=1e-6, max_step=1.0, cycles=None,
          max_rows=10_000_000, max_run_time=3600.0, progress=None):
    """The runs of `sweep` (a DataFrame or a dict of lists, one column per name, and an optional
    "run" column of identifiers) from `inputs` on `jobs` threads (every core by default), at
    simdriver-batch's tolerances: its summary as a DataFrame, one row per run and required
    output, a failed run's rows with status failed. The summary's text is in .attrs["csv"], the
    runs' warnings in .attrs["warnings"]. A progress bar shows on a terminal or in a notebook
    (progress=False for none)."""
    columns, ids, values = _sweep_table(sweep)
    stream = _progress_stream(progress)
    bar = _Bar(stream) if stream is not None else None
    jobs = _cores() if jobs is None else int(jobs)
    if jobs < 1:
        raise ValueError("jobs must be at least 1")
    text, warnings, _, _ = _simdriver.batch(
        inputs._in, columns, ids, values, jobs, float(reltol), float(abstol), float(max_step),
        _cycles(cycles), int(max_rows), float(max_run_time), bar)
    text = text.decode()
    df = _read_summary(text)
    df.attrs["csv"] = text
    df.attrs["warnings"] = list(warnings)
    return df


def cycle(inputs, light=0.0, marker="MnPo", points=240, reltol=1e-10, abstol=1e-12,
          sensitivities=True):
    """The clock itself, as simdriver-cycle computes it: the free-running limit cycle at constant
    `light` (or the steady state) and the orbit entrained by the run's light/dark cycle. A dict
    of DataFrames, one per simdriver-cycle file: "cycle" (per condition: the period, psi, the
    Floquet moduli, ...), "floquet" (every multiplier), "orbit" and "orbit_summary", "iprc" (the
    adjoint and the light and parameter iPRCs) and "sensitivity" (dtau/dp, dpsi/dp); each with
    its "# key = value" lines in .attrs["notes"] and the file's text in .attrs["csv"].
    Ctrl-C stops it and raises KeyboardInterrupt."""
    pd = _pandas()
    files = _simdriver.cycle(inputs._in, float(light), str(marker), int(points), float(reltol),
                             float(abstol), bool(sensitivities))
    out = {}
    for name, text in files:
        text = text.decode()
        notes = {}
        body = []
        for line in text.splitlines(keepends=True):
            if line.startswith("# "):
                key, _, value = line[2:].rstrip("\n").partition(" = ")
                notes[key] = value
            elif not line.startswith("#"):
                body.append(line)
        df = (pd.read_csv(io.StringIO("".join(body)), keep_default_na=False, na_values=[""],
                          float_precision="round_trip") if body else pd.DataFrame())
        df.attrs["notes"] = notes
        df.attrs["csv"] = text
        out[name.removesuffix(".csv")] = df
    return out
