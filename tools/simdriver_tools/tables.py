"""Reading what the C++ programs write: CSV tables after their '#' lines, "key = value" files,
and cells as numbers. Every rule about what the numbers mean stays with the programs."""

import csv
import io
import math


def number(text):
    """A cell as a number; None when empty. C's nan and inf spellings read as themselves."""
    text = (text or "").strip()
    if not text:
        return None
    try:
        return float(text)
    except ValueError:
        return math.nan


def rows(text):
    """The rows of a CSV text as dicts by column, its '#' lines left out."""
    return list(csv.DictReader(line for line in io.StringIO(text) if not line.startswith("#")))


def read_rows(path, missing_ok=False):
    """rows() of the file at `path`; [] for a missing file when `missing_ok`."""
    try:
        with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
            return rows(f.read())
    except FileNotFoundError:
        if missing_ok:
            return []
        raise


def header(text):
    """The header of names of a CSV text, after its '#' lines."""
    return next(csv.reader(line for line in io.StringIO(text) if not line.startswith("#")), [])


def settings(text):
    """[(key, value)] of the "key = value" lines, in order."""
    pairs = []
    for line in text.splitlines():
        key, sep, value = line.partition(" = ")
        if sep:
            pairs.append((key, value))
    return pairs


def spans(rows_, column, value="yes"):
    """[start, end) of the runs of consecutive rows whose `column` is `value`, merged: from a
    table of spans with start_h and end_h, as simdriver-summary's schedule.csv."""
    merged = []
    for r in rows_:
        if r[column] != value:
            continue
        start, end = float(r["start_h"]), float(r["end_h"])
        if merged and merged[-1][1] == start:
            merged[-1] = (merged[-1][0], end)
        else:
            merged.append((start, end))
    return merged


def records(text):
    """A CSV text's records as the text that writes each (a quoted field may hold a line end),
    with its first field: [(first field, record text ending in a line end)], '#' lines left out."""
    found, pending = [], ""
    for line in text.splitlines(keepends=True):
        if not pending and line.startswith("#"):
            continue
        pending += line
        if pending.count('"') % 2 == 0:
            if not pending.endswith("\n"):
                pending += "\n"
            found.append((next(csv.reader([pending]))[0], pending))
            pending = ""
    return found


def preamble_and_header(text):
    """The '#' lines a CSV text opens with, and its header of names after them, as text."""
    lines = text.splitlines(keepends=True)
    n = next((k for k, line in enumerate(lines) if not line.startswith("#")), len(lines))
    return "".join(lines[:n + 1])
