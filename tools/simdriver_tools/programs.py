"""Finding the C++ programs the tools drive: given, beside the tool (a build's bin/ or an
install's), in the source tree's build/bin, or on PATH."""

import os
import shutil
import sys

from .cli import ToolError


def tool_directory():
    """The directory of the tool being run (its real path)."""
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None) or sys.argv[0]
    return os.path.dirname(os.path.realpath(path))


def candidates(name):
    here = tool_directory()
    return [os.path.join(here, name), os.path.normpath(os.path.join(here, os.pardir, "build", "bin", name))]


def find_program(name, explicit=None, option=None, quiet=False):
    """`explicit` when given (it must be executable), else the first of candidates(name) that is,
    else `name` on PATH; None when `quiet` and there is none, else a ToolError."""
    if explicit:
        if not (os.path.isfile(explicit) and os.access(explicit, os.X_OK)):
            raise ToolError(f"{option or name} {explicit}: not an executable file", 2)
        return explicit
    for path in candidates(name):
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    found = shutil.which(name)
    if found or quiet:
        return found
    raise ToolError(f"cannot find {name} at {' or '.join(candidates(name))} or on PATH; build it "
                    f"(cmake --build build){f' or give {option} PATH' if option else ''}")


def run_keeping_work(cmd, on_second=lambda: None, cwd=None):
    """Runs a C++ tool that keeps its finished work on an interrupt: (stdout bytes, exit status,
    the signal that stopped it or 0). Its progress and messages go straight to our stderr. In a
    session of its own it gets each interrupt once, from here, counted as the cli.interrupts()
    in force counts them; a second one ends both at once, after on_second()."""
    import signal
    import subprocess

    from . import cli

    state = cli.active_interrupts()
    if state is None:
        raise RuntimeError("run_keeping_work needs cli.interrupts() in force")
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True, cwd=cwd)
    got = []

    def forward(signum, frame):
        kind = state.count.take(signum)
        if kind == cli.InterruptCount.SAME:
            return
        p.send_signal(signum)
        if kind == cli.InterruptCount.SECOND:
            state.end_at_once(signum, also=on_second)
        got.append(signum)

    old = {s: signal.signal(s, forward) for s in cli.INTERRUPTS}
    try:
        # In short waits: a signal that another thread (numpy's) took is handled by this one
        # only when it runs again.
        while True:
            try:
                out, _ = p.communicate(timeout=0.2)
                break
            except subprocess.TimeoutExpired:
                continue
    finally:
        for s, h in old.items():
            signal.signal(s, h)
    return out, p.returncode, got[0] if got else 0
