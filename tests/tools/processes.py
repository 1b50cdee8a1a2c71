"""Processes the tool checks start and stop by their ids: each in a session of its own, so
that it and what it starts go together."""
import os
import signal
import subprocess

WAIT = 120


def start(cmd, log, cwd, env=None):
    """A process in its own session, its output into `log`."""
    with open(log, "wb") as out:
        return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env,
                                cwd=cwd, start_new_session=True)


def stop(p):
    """Ends the process and what it started (its session's group), lost worker's orphans included."""
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        p.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        pass
