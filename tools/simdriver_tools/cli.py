"""What every simdriver Python tool does alike: one option syntax, one-line errors with their
exit status, and interrupts that keep what was finished."""

import argparse
import contextlib
import math
import os
import signal
import subprocess
import sys

INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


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


@contextlib.contextmanager
def interrupts(on_second=None):
    """The first interrupt raises Interrupted in the main thread, where the tool stops taking
    work and keeps what it finished; a second calls on_second() (which removes temporaries)
    and ends the process with that signal."""
    seen = []

    def handler(signum, frame):
        if not seen:
            seen.append(signum)
            raise Interrupted(signum)
        if on_second is not None:
            with contextlib.suppress(Exception):
                on_second()
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
        os._exit(128 + signum)

    old = {s: signal.signal(s, handler) for s in INTERRUPTS}
    try:
        yield seen
    finally:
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
