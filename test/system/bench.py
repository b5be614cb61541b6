#!/usr/bin/env python3
"""Boots the benchmark build under -icount, where the cycle counter counts
executed instructions and runs repeat exactly, and prints one line per
figure the kernel reports ("bench: <name> <value>")."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    with Board(os.path.join(args.build, "quarix-bench.img"), icount=True) as b:
        b.wait_for("bench: figures done", timeout=60)
        # The stand-in root pager reports the user-level figures last.
        out = b.wait_for("stand-in: done", timeout=60)
        # The benchmark build never ends the emulator: an end is a crash.
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    figures = re.findall(r"^bench: (\S+) (\d+)$", out, re.M)
    if not figures:
        sys.exit("bench: the benchmark build reported no figures:\n" + out)
    for name, value in figures:
        print(f"{name:40s} {value}")


if __name__ == "__main__":
    main()
