"""Progress on standard error: a bar rewritten in place on a terminal, else a line per tenth
(or nothing, for a tool whose piped output must stay its messages alone)."""

import sys
import time

WIDTH = 30


def bar(done, total):
    """The bar's text for `done` of `total`: WIDTH cells, filled in proportion, rounded down."""
    filled = WIDTH * done // total if total else WIDTH
    return "#" * filled + "." * (WIDTH - filled)


def tenths(done, total):
    """How many whole tenths of `total` `done` is."""
    return done * 10 // total if total else 10


class Progress:
    """`total` things of `unit` (chunks, steps); show(done, detail) after each."""

    def __init__(self, total, unit, quiet=False, prefix="simdriver", lines_when_piped=True, stream=None):
        self.total, self.unit, self.prefix = total, unit, prefix
        self.stream = stream or sys.stderr
        terminal = self.stream.isatty()
        self.kind = None if quiet else ("bar" if terminal else ("lines" if lines_when_piped else None))
        self.start = time.monotonic()
        self.reported = 0
        self.width = 0

    def seconds(self):
        return time.monotonic() - self.start

    def show(self, done, detail=""):
        if self.kind is None or self.total == 0:
            return
        if self.kind == "bar":
            text = f"\r[{bar(done, self.total)}] {done}/{self.total} {self.unit}{', ' + detail if detail else ''}"
            self.width = max(self.width, len(text))
            self.stream.write(text.ljust(self.width))
            self.stream.flush()
            return
        if tenths(done, self.total) > self.reported:
            self.reported = tenths(done, self.total)
            self.stream.write(f"{self.prefix}: {done} of {self.total} {self.unit} done "
                              f"({done * 100 // self.total}%){', ' + detail if detail else ''}\n")
            self.stream.flush()

    def finish(self, keep=True):
        """Ends the bar: on its own line (keep), or wiped, as a run's progress line is."""
        if self.kind == "bar" and self.width:
            self.stream.write("\n" if keep else "\r" + " " * self.width + "\r")
            self.stream.flush()
