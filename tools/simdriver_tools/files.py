"""Files as every simdriver tool writes them: a path replaced whole or not at all, never
through a link; directories locked as a run locks them; a directory of results published at
the end or not at all."""

import contextlib
import errno
import fcntl
import os
import shutil
import stat
import sys
import tempfile

from .cli import ToolError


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


class Staging:
    """The files of an output directory, made in a directory of their own and put in place at
    the end: a tool that fails leaves no directory (or leaves it as it was); every file is
    replaced whole, never written through a link."""

    def __init__(self, out, option="--out"):
        self.out = out
        if os.path.lexists(out) and not os.path.isdir(out):
            raise ToolError(f"{option} {out}: it exists and is not a directory", 2)
        if os.path.islink(out):
            raise ToolError(f"{option} {out}: it is a symbolic link; name the directory itself", 2)
        self.existing = os.path.isdir(out)
        parent = out if self.existing else os.path.dirname(os.path.abspath(out))
        try:
            self.dir = tempfile.mkdtemp(prefix=".simdriver-staging-", dir=parent)
        except OSError as e:
            raise ToolError(f"cannot write {option} {out}: {e.strerror}", 2)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        """A new file of the staging, made exclusively."""
        with open(self.path(name), "xb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8", "surrogateescape"))

    def publish(self):
        if not self.existing:
            try:
                os.rename(self.dir, self.out)
                return
            except OSError:
                os.makedirs(self.out, exist_ok=True)
        for name in sorted(os.listdir(self.dir)):
            target = os.path.join(self.out, name)
            if os.path.isdir(target) and not os.path.islink(target):
                shutil.rmtree(target)
            os.replace(self.path(name), target)
        os.rmdir(self.dir)

    def discard(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def directory_files(path):
    """{name: bytes} of the regular files directly in `path`."""
    files = {}
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        if os.path.isfile(full) and not os.path.islink(full):
            with open(full, "rb") as f:
                files[name] = f.read()
    return files
