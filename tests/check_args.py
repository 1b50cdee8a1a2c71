"""The arguments every end-to-end check through the binaries takes: where the binaries, the
examples and a scratch folder are (made absolute, the scratch folder created)."""
import argparse
import os
import shutil


def parse(doc):
    """(args, the rest for unittest) from the command line; `doc` is the check's docstring."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--scratch", required=True)
    args, rest = parser.parse_known_args()
    for name in ("bin", "examples", "scratch"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.scratch, exist_ok=True)
    return args, rest


def fresh(args, name):
    """An empty folder `name` in the scratch folder, whatever was there before removed."""
    path = os.path.join(args.scratch, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def base_dir(args, name, extra_vals=""):
    """A copy of the shipped entrained example's run directory, `extra_vals` appended to its .vals."""
    path = fresh(args, name)
    for ext in ("vals", "int", "ops"):
        shutil.copy(os.path.join(args.examples, "entrained", f"tamzel03_b.{ext}"), path)
    with open(os.path.join(path, "tamzel03_b.vals"), "a", encoding="utf-8") as f:
        f.write(extra_vals)
    return path
