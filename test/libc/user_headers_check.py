#!/usr/bin/env python3
"""Fails when an object of a user-level target was compiled against a header
of the cross toolchain's own C library instead of musl's: such an object
links cleanly with musl and still breaks, because the records differ
(struct timespec is 8 bytes there, 16 in musl).

The headers each object read come from the build tool: Ninja's dependency
log, or the .d files beside the objects for the other generators.

    user_headers_check.py --build DIR --forbid DIR [--allow DIR] OBJECT_DIR...
"""

import argparse
import os
import subprocess
import sys


def ninja_deps(build):
    """Maps each object path (relative to the build directory) to the files
    it was compiled from, as Ninja's dependency log records them."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                         capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif line.startswith(" "):
            deps[current].append(line.strip())
        else:
            current = line.split(":", 1)[0]
            deps[current] = []
    return deps


def depfile_deps(path):
    with open(path) as f:
        text = f.read().replace("\\\n", " ")
    return text.split(":", 1)[1].split() if ":" in text else []


def objects_in(directory):
    for root, _, files in os.walk(directory):
        for name in files:
            if name.endswith(".o"):
                yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--forbid", action="append", default=[],
                        help="a directory of the toolchain's C library headers")
    parser.add_argument("--allow", action="append", default=[],
                        help="a directory below a forbidden one that is fine (the C++ headers)")
    parser.add_argument("object_dirs", nargs="+")
    args = parser.parse_args()

    build = os.path.realpath(args.build)
    forbid = [os.path.realpath(d) + os.sep for d in args.forbid]
    allow = [os.path.realpath(d) + os.sep for d in args.allow]
    logged = ninja_deps(build) if os.path.exists(os.path.join(build, ".ninja_deps")) else {}

    checked, bad = 0, []
    for directory in args.object_dirs:
        for obj in objects_in(directory):
            rel = os.path.relpath(obj, build)
            headers = logged.get(rel)
            if headers is None and os.path.exists(obj + ".d"):
                headers = depfile_deps(obj + ".d")
            if headers is None:
                bad.append(f"{rel}: no record of the headers it read")
                continue
            checked += 1
            for header in headers:
                real = os.path.realpath(os.path.join(build, header))
                if any(real.startswith(f) for f in forbid) and \
                        not any(real.startswith(a) for a in allow):
                    bad.append(f"{rel}: {real}")
                    break

    for line in bad:
        print("compiled against the toolchain's C library:", line)
    if not checked and not bad:
        sys.exit("user headers check: no user object found")
    print(f"user headers check: {checked} objects, {len(bad)} against the toolchain's C library")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
