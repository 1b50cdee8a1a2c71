"""What simdriver's Python tools share: one option syntax, one-line errors, output files that
replace only regular files, directory locks, and interrupts that keep what was finished.

Installed beside the tools (simdriver-sweep, simdriver-prc, simdriver-report), which import it
from their own directory.
"""

import argparse
import contextlib
import errno
import fcntl
import os
import signal
import stat
import subprocess
import sys
import tempfile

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


def _umask():
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return 0o022


def _kind(mode):
    if stat.S_ISDIR(mode):
        return "a directory"
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISBLK(mode):
        return "a block device"
    return "not a regular file"


class OutputFile:
    """An output file at a path the user names: a regular file, or nothing, is replaced whole
    or not at all (a temporary beside it, renamed onto it by commit; a new file gets 0666 less
    the umask, a replaced one keeps its mode); a character device, a FIFO or "-" (standard
    output) is written straight through; anything else is refused by name. The same rules as
    simdriver-batch's and simdriver-summary's --out."""

    def __init__(self, path, replace_link=False):
        self.path, self.temporary, self._fd, self._target = path, None, None, None
        if path == "-":
            sys.stdout.flush()
            self._fd = sys.stdout.fileno()
            self._own = False
            return
        self._own = True
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            st = None
        if st is not None and stat.S_ISLNK(st.st_mode) and replace_link:
            st = None
        if st is not None and stat.S_ISLNK(st.st_mode):
            try:
                to = os.stat(path)
            except OSError:
                to = None
            if to is None or not (stat.S_ISCHR(to.st_mode) or stat.S_ISFIFO(to.st_mode)):
                raise ToolError(f"cannot write {path}: it is a symbolic link; name the file itself "
                                "(or - for standard output)")
            st = to
        self._target = st
        if st is not None and (stat.S_ISCHR(st.st_mode) or stat.S_ISFIFO(st.st_mode)):
            self._fd = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
            return
        if st is not None and not stat.S_ISREG(st.st_mode):
            raise ToolError(f"cannot write {path}: it is {_kind(st.st_mode)}; only a regular file, a character "
                            "device, a FIFO or - is written")
        directory, name = os.path.split(path)
        try:
            self._fd, self.temporary = tempfile.mkstemp(prefix=f".{name}.partial-", dir=directory or ".")
        except OSError as e:
            raise ToolError(f"cannot write {path}: {e.strerror}")
        if st is not None:
            with contextlib.suppress(OSError):
                os.fchown(self._fd, st.st_uid, st.st_gid)
            os.fchmod(self._fd, stat.S_IMODE(st.st_mode))
        else:
            os.fchmod(self._fd, 0o666 & ~_umask())

    def refuse_inputs(self, inputs):
        """Stops when the path names the same file as one of `inputs`."""
        st = self._target
        if st is None or stat.S_ISCHR(st.st_mode) or stat.S_ISFIFO(st.st_mode):
            return
        for path in inputs:
            with contextlib.suppress(OSError):
                other = os.stat(path)
                if (other.st_dev, other.st_ino) == (st.st_dev, st.st_ino):
                    raise ToolError(f"cannot write {self.path}: it is the input file {path}")

    def write(self, data):
        view = memoryview(data if isinstance(data, bytes) else data.encode("utf-8", "surrogateescape"))
        try:
            while view:
                view = view[os.write(self._fd, view):]
        except OSError as e:
            raise ToolError(f"cannot write {self.path}: {e.strerror}")

    def commit(self):
        if self.temporary is None:
            return
        try:
            os.fsync(self._fd)
            os.close(self._fd)
            self._fd = None
            os.replace(self.temporary, self.path)
        except OSError as e:
            raise ToolError(f"cannot write {self.path}: {e.strerror}")
        self.temporary = None

    def close(self):
        """Removes the temporary of an output not committed; the file stays as it was."""
        if self._fd is not None and self._own:
            with contextlib.suppress(OSError):
                os.close(self._fd)
        self._fd = None
        if self.temporary is not None:
            with contextlib.suppress(OSError):
                os.unlink(self.temporary)
            self.temporary = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def write_whole(path, data, replace_link=False):
    """`path` replaced whole by `data`, as OutputFile does; the temporary never follows a link."""
    with OutputFile(path, replace_link) as out:
        out.write(data)
        out.commit()


@contextlib.contextmanager
def held_directory(path, exclusive):
    """The directory locked as a run of simdriver locks it (flock on the directory itself):
    shared to read it, exclusive to write into it. Stops with "another simdriver run is using
    this directory" when a run holds it."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        try:
            fcntl.flock(fd, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise ToolError(f"another simdriver run is using this directory: {path}")
        yield fd
    finally:
        os.close(fd)
