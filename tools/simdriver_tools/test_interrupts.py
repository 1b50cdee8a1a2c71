"""Which interrupt a signal is, and what the tools do with each: the signals of one interrupt
moments apart, and a true second that says what it dropped."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from simdriver_tools import cli


@pytest.mark.parametrize("signals, kinds", [
    # timeout -s INT: the program, then its group, at once
    ([(signal.SIGINT, 5.0), (signal.SIGINT, 5.0)], ["first", "same"]),
    ([(signal.SIGINT, 0.0), (signal.SIGTERM, 0.999)], ["first", "same"]),
    ([(signal.SIGHUP, 0.0), (signal.SIGHUP, 1.0)], ["first", "second"]),
    # Measured from the first: repeats cannot stretch one interrupt.
    ([(signal.SIGINT, 0.0), (signal.SIGINT, 0.5), (signal.SIGINT, 1.0), (signal.SIGINT, 1.5)],
     ["first", "same", "second", "second"]),
])
def test_signals_within_a_second_of_the_first_are_the_same_interrupt(signals, kinds):
    now = [0.0]
    count = cli.InterruptCount(clock=lambda: now[0])
    taken = []
    for signum, at in signals:
        now[0] = at
        taken.append(count.take(signum))
    assert taken == kinds
    assert count.first == signals[0][0]


# A tool under cli.interrupts(): the first interrupt stops its work, the same one again a
# moment later changes nothing, and one more than a second after the first ends it at once.
TOOL = textwrap.dedent("""
    import os, signal, sys, time
    sys.path.insert(0, sys.argv[1])
    from simdriver_tools import cli
    with cli.interrupts("tool", "the work in flight", on_second=lambda: print("undone", flush=True)):
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(5)
        except cli.Interrupted:
            print("first", flush=True)
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.05)
        print("same", flush=True)
        time.sleep(1.1)
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(5)
        print("not ended", flush=True)
""")


def test_a_true_second_interrupt_ends_the_tool_and_says_what_it_dropped():
    package = os.path.dirname(os.path.dirname(os.path.abspath(cli.__file__)))
    p = subprocess.run([sys.executable, "-c", TOOL, package], capture_output=True, text=True, timeout=30)
    assert p.returncode == -signal.SIGTERM, p.stderr
    assert p.stdout.split() == ["first", "same", "undone"]
    assert p.stderr == ("tool: a second interrupt (SIGTERM) ended the program at once; "
                        "dropped: the work in flight\n")
