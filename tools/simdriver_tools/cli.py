"""What every simdriver Python tool does alike: one option syntax, one-line errors with their
exit status, and interrupts that keep what was finished."""

import argparse
import contextlib
import math
import os
import signal
import subprocess
import sys
import time

INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Signals this close to the first are that interrupt again, as the C++ tools count them.
SAME_INTERRUPT_S = 1.0


class ToolError(Exception):
    """A message for the user, stated in one line, and the exit status that goes with it."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


class Interrupted(Exception):
    """The first SIGINT, SIGTERM or SIGHUP: stop taking work, keep what is finished."""

    def __init__(self, signum):
        super().__init__(f"interrupted by {signal.Signals(signum).name}")
        self.signum = signum


class Parser(argparse.ArgumentParser):
    """argparse as every simdriver tool reads its command line: -h/--help, --version, options
    spelt out in full as --name VALUE or --name=VALUE, "--" ending them; a mistake is one line
    "<tool>: <what> (see <tool> --help)" and exit 2."""

    def __init__(self, prog, version_from=None, **kwargs):
        super().__init__(prog=prog, allow_abbrev=False, formatter_class=argparse.RawDescriptionHelpFormatter,
                         **kwargs)
        version_from = version_from or (lambda: None)

        class Version(argparse.Action):
            def __call__(self, parser, namespace, values, option_string=None):
                print(f"{parser.prog} {program_version(version_from())}")
                parser.exit()

        self.add_argument("--version", nargs=0, action=Version, help="print the version and stop")

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message} (see {self.prog} --help)\n")
        sys.exit(2)


def program_version(sibling):
    """The version of the programs installed together, as the C++ sibling states it."""
    if sibling:
        try:
            p = subprocess.run([sibling, "--version"], capture_output=True, text=True, timeout=30)
            words = p.stdout.split()
            if p.returncode == 0 and len(words) == 2:
                return words[1]
        except (OSError, subprocess.SubprocessError):
            pass
    return "(unknown: its simdriver-batch or simdriver-summary was not found)"


def main_wrapper(prog, main):
    """Runs main() and exits with its status: a ToolError, an OSError (a read-only disk, a
    missing file) or an interrupt is one line on stderr, never a traceback."""
    try:
        status = main()
    except ToolError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        status = e.status
    except Interrupted as e:
        print(f"{prog}: {e}", file=sys.stderr)
        status = 128 + e.signum
    except BrokenPipeError:
        # A reader that stops early (| head) is no error worth a traceback.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        status = 1
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"{prog}: {where}{e.strerror or e}", file=sys.stderr)
        status = 1
    except KeyboardInterrupt:
        status = 130
    sys.exit(status)


class InterruptCount:
    """Which interrupt a signal is. One interrupt may come as several signals moments apart
    (`timeout -s INT` signals the program and then its process group; a terminal signals the
    whole group), so a signal within SAME_INTERRUPT_S of the first is that interrupt again, and
    only a later one is a second interrupt."""

    FIRST, SAME, SECOND = "first", "same", "second"

    def __init__(self, clock=time.monotonic):
        self._clock = clock
        self.first = None
        self._at = None

    def take(self, signum):
        now = self._clock()
        if self.first is None:
            self.first, self._at = signum, now
            return self.FIRST
        return self.SAME if now - self._at < SAME_INTERRUPT_S else self.SECOND


class _Interrupts:
    """The tool's interrupts while cli.interrupts() holds: the count, and what a second drops."""

    def __init__(self, prog, dropped, on_second):
        self.count = InterruptCount()
        self.prog, self.dropped, self.on_second = prog, dropped, on_second

    def end_at_once(self, signum, also=None):
        """A second interrupt: the temporaries go (also(), then on_second()), the line says
        what was dropped, and the process ends with the signal."""
        for undo in (also, self.on_second):
            if undo is not None:
                with contextlib.suppress(Exception):
                    undo()
        with contextlib.suppress(Exception):
            sys.stderr.write(f"{self.prog}: a second interrupt ({signal.Signals(signum).name}) ended the program "
                             f"at once; dropped: {self.dropped}\n")
            sys.stderr.flush()
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
        os._exit(128 + signum)


# The interrupts of the cli.interrupts() in force: signals are the process's, so is this.
_active = None


def active_interrupts():
    return _active


@contextlib.contextmanager
def interrupts(prog, dropped, on_second=None):
    """The first interrupt raises Interrupted in the main thread, where the tool stops taking
    work and keeps what it finished; signals within SAME_INTERRUPT_S of it are the same one; a
    second calls on_second() (which removes temporaries), says it dropped `dropped` and ends
    the process with that signal."""
    global _active
    state = _Interrupts(prog, dropped, on_second)

    def handler(signum, frame):
        kind = state.count.take(signum)
        if kind == InterruptCount.FIRST:
            raise Interrupted(signum)
        if kind == InterruptCount.SECOND:
            state.end_at_once(signum)

    old = {s: signal.signal(s, handler) for s in INTERRUPTS}
    before, _active = _active, state
    try:
        yield state.count
    finally:
        _active = before
        for s, h in old.items():
            signal.signal(s, h)


def positive(kind):
    """An argparse type: a finite number of `kind` above 0."""
    def check(text):
        try:
            v = kind(text)
        except ValueError:
            v = math.nan
        if not (v > 0 and math.isfinite(v)):
            what = "a whole number of at least 1" if kind is int else "a positive number"
            raise argparse.ArgumentTypeError(f"expected {what}, not {text!r}")
        return v
    return check


def positive_text(text):
    """An argparse type: a positive number, kept as the text the user gave (to pass on)."""
    positive(float)(text)
    return text


def import_or_explain(module, package):
    """The module, or a ToolError naming the Debian package that holds it."""
    try:
        return __import__(module)
    except ImportError:
        raise ToolError(f"needs {module}: install the Debian package {package}")


def plotting():
    """numpy and matplotlib.pyplot on the Agg backend, or one line naming the Debian packages."""
    numpy = import_or_explain("numpy", "python3-numpy")
    matplotlib = import_or_explain("matplotlib", "python3-matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot
    return numpy, matplotlib.pyplot
