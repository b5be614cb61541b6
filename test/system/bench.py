#!/usr/bin/env python3
"""Boots the benchmark build under -icount, where the cycle counter counts
executed instructions and runs repeat exactly, and prints one line per
figure the kernel reports ("bench: <name> <value>")."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
import board  # noqa: E402
from board import Board, image_in_fresh_dir  # noqa: E402

# The stand-in root task's scenario that times a page fault the root pager
# varda0 serves.
VARDA0_BENCH = 45


def varda0_figures(build):
    """The figures of the benchmark kernel with the real root pager, which
    serves the stand-in root task's page fault."""
    work_dir, image = image_in_fresh_dir("quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                                         root=os.path.join(build, "stand_in_root_task.elf"),
                                         test_scenario=VARDA0_BENCH)
    with Board(image, icount=True, work_dir=work_dir) as b:
        out = b.wait_for("root task: done", timeout=60)
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    return re.findall(r"^bench: (varda0_\S+) (\d+)$", out, re.M)


def q7re_figures(build):
    """The figures of the runtime's test program in the root task's place
    on the benchmark kernel: the round trip through its server loop."""
    work_dir, image = image_in_fresh_dir("quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                                         root=os.path.join(build, "q7re_root_test.elf"),
                                         test_scenario=VARDA0_BENCH)
    with Board(image, icount=True, work_dir=work_dir) as b:
        out = b.wait_for("q7re root: done", timeout=60)
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    return re.findall(r"^bench: (q7re_\S+) (\d+)$", out, re.M)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    board.build_dir = args.build
    with Board(os.path.join(args.build, "quarix-bench.img"), icount=True) as b:
        b.wait_for("bench: figures done", timeout=60)
        # The stand-in root pager reports the user-level figures last.
        out = b.wait_for("stand-in: done", timeout=60)
        # The benchmark build never ends the emulator: an end is a crash.
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    figures = re.findall(r"^bench: (\S+) (\d+)$", out, re.M)
    figures += varda0_figures(args.build)
    figures += q7re_figures(args.build)
    if not figures:
        sys.exit("bench: the benchmark build reported no figures:\n" + out)
    for name, value in figures:
        print(f"{name:40s} {value}")


if __name__ == "__main__":
    main()
