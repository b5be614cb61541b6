#!/usr/bin/env python3
"""Prints the figures of the user programs' platform layer in the format of
the board's benchmark figures: the stripped sizes of the smallest C++
program, of libc.so (with the host's back-ends inside), of exrt.so and of the
dynamically linked example demo_greet_dyn, and the
instructions to main, from the static program's entry and from the start of
the same program linked against libc.so, whose own start-up as its dynamic
loader comes first; counted under qemu-arm one instruction per translation
block (the system calls on the way go to the host, each counting as one
instruction)."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

STRIP = "arm-linux-gnueabihf-strip"
NM = "arm-linux-gnueabihf-nm"


def stripped_size(path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "stripped")
        subprocess.run([STRIP, "-o", out, path], check=True)
        return os.path.getsize(out)


def symbol_address(program, name):
    symbols = subprocess.run([NM, program], check=True, capture_output=True,
                             text=True).stdout
    m = re.search(r"^([0-9a-f]+) T %s$" % re.escape(name), symbols, re.M)
    if not m:
        sys.exit(f"bench: {program} has no {name}")
    return int(m.group(1), 16)


def instructions_to_main(program):
    main = symbol_address(program, "main")
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "exec.log")
        # An empty environment and a fixed program name: the start-up walks
        # both, so their lengths would count.
        subprocess.run(["env", "-i", "qemu-arm", "-0", "bench_program", "-singlestep",
                        "-d", "exec,nochain", "-D", log, program],
                       check=True, stdout=subprocess.DEVNULL)
        marker = "/%08x/" % main
        with open(log) as f:
            for count, line in enumerate(l for l in f if l.startswith("Trace")):
                if marker in line:
                    return count
    sys.exit(f"bench: {program} never reached main")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    program = os.path.join(args.build, "test/libc/libc_bench_program")
    dynamic = os.path.join(args.build, "test/libc/libc_dynamic_bench_program")
    libc_so = os.path.join(args.build, "test/libc/host/libc.so")
    figures = [
        ("user_minimal_cxx_program_bytes", stripped_size(program)),
        ("user_libc_so_bytes", stripped_size(libc_so)),
        ("exrt_so_bytes", stripped_size(os.path.join(args.build, "exrt/exrt.so"))),
        ("demo_greet_dyn_bytes", stripped_size(os.path.join(args.build, "demo_greet_dyn.elf"))),
        ("user_entry_to_main_instructions", instructions_to_main(program)),
        ("user_dynamic_start_to_main_instructions", instructions_to_main(dynamic)),
    ]
    for name, value in figures:
        print(f"{name:40s} {value}")


if __name__ == "__main__":
    main()
