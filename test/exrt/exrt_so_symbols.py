#!/usr/bin/env python3
"""exrt.so as programs and the dynamic loader see it, with readelf as the
oracle: the two terminate handlers exported, the type information of the
system's exception classes exported weakly (so that a program's own copy and
the library's are one), the toolchain's run time exported, and every name it
leaves open defined by libc.so.
    exrt_so_symbols.py <exrt.so> <libc.so>"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from readelf_tables import dynamic_symbols, dynamic_tags  # noqa: E402

HANDLERS = [
    "_ZNSt2Q731terminate_handler_exc_backtraceEv",
    "_ZNSt2Q734terminate_handler_no_exc_backtraceEv",
]
WEAK_TYPE_INFO = [
    "_ZTIN2Q716Exception_tracerE",
    "_ZTIN2Q714Base_exceptionE",
    "_ZTIN2Q713Runtime_errorE",
]
# What a C++ program takes from the library to throw and catch, and what the
# library adds for the C library (the unwinder stays private to each object:
# the toolchain builds it hidden).
RUN_TIME = ["__cxa_throw", "__cxa_begin_catch", "__gxx_personality_v0",
            "_ZSt13set_terminatePFvvE", "__cxa_thread_atexit",
            "__cxa_thread_atexit_impl", "__libc_single_threaded", "__pthread_key_create"]


def main(exrt, libc):
    faults = []
    exrt_syms = dynamic_symbols(exrt)
    libc_syms = dynamic_symbols(libc)

    def expect(name, bind, kind):
        got = exrt_syms.get(name)
        if not got or not got[2]:
            faults.append(f"{name}: not defined")
        elif got[:2] != (bind, kind):
            faults.append(f"{name}: {got[0]} {got[1]}, expected {bind} {kind}")

    for name in HANDLERS:
        expect(name, "GLOBAL", "FUNC")
    for name in WEAK_TYPE_INFO:
        expect(name, "WEAK", "OBJECT")
    for name in RUN_TIME:
        if not exrt_syms.get(name, (0, 0, False))[2]:
            faults.append(f"{name}: not defined")

    open_names = sorted(n for n, (_, _, defined) in exrt_syms.items() if not defined)
    for name in open_names:
        if not libc_syms.get(name, (0, 0, False))[2]:
            faults.append(f"{name}: open in exrt.so, not defined by libc.so")

    tags = dynamic_tags(exrt)
    if ["(SONAME)", "Library soname: [exrt.so]"] not in tags:
        faults.append("soname is not exrt.so")
    needed = [t[1] for t in tags if t[0] == "(NEEDED)"]
    if needed:
        faults.append(f"needed libraries {needed}: the program names the C library")

    print(f"exrt.so leaves {len(open_names)} names to libc.so: {' '.join(open_names)}")
    for f in faults:
        print("FAULT:", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
