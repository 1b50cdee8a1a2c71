"""The arguments every end-to-end check through the binaries takes: where the binaries, the
examples and a scratch folder are (made absolute, the scratch folder created)."""
import argparse
import os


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
