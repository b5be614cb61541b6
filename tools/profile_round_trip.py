#!/usr/bin/env python3
"""Profiles one timed invocation of the benchmark build by address: boots
quarix-bench.img under -icount with one instruction per translation block
and the gdb stub, stops at the stand-in's time_call when it is about to
invoke the selector given (the second such call: the first warms up),
logs every instruction up to the read of the count, and prints the
instructions per function, in total and in the order they ran.

With --page-fault it profiles the page fault of varda0_page_fault_instructions
instead: the benchmark kernel with varda0 as root pager and the stand-in root
task, from the timed load that faults until the read of the count after it
ran again.

With --mark FUNCTION it profiles the window a stand-in function times
between its mark of the count and its read (the first mark in FUNCTION's
code not followed at once by a read), the second time the window opens.

    tools/profile_round_trip.py --build build 0x48003   # the two-task call
    tools/profile_round_trip.py --build build --page-fault
    tools/profile_round_trip.py --build build --mark 'Stand_in::bench_ipc()'  # task create/destroy

With --program-fault stack or bss it profiles a program's first touch of
a page under kiv: the first program's fresh stack page (kiv's region map)
or bench_life's bss page (vorq's region map over kiv's dataspace), from
the program's mark of the count to its read.

    tools/profile_round_trip.py --build build --program-fault bss

With --program-fault files it profiles bench_files' 64-KiB module read,
from open to close, in the same way.

With --program-window PROGRAM:FUNCTION it profiles the second round of the
timed window in the main of a Thumb benchmark program under the loader
(booted as make bench boots it) that calls FUNCTION.

    tools/profile_round_trip.py --build build --program-window bench_threads:__pthread_create

With --kiv-startup it profiles the root task kiv's start-up as make bench
boots it (at 512 MiB, with varda0 serving it), from its mark of the count
to its read.

    tools/profile_round_trip.py --build build --kiv-startup
"""

import argparse
import bisect
import collections
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "test", "system"))
import board  # noqa: E402

ARM = "arm-linux-gnueabihf-"
# The scenario in which the stand-in root task times varda0's page fault.
VARDA0_BENCH = 45
TEST_SVC_MARK = 0x7c
TEST_SVC_READ = 0x7d


def symbols(elf):
    out = subprocess.run([ARM + "nm", "-n", "-C", elf], capture_output=True, text=True).stdout
    return [(int(a, 16), name) for a, kind, name in
            (line.split(None, 2) for line in out.splitlines() if len(line.split(None, 2)) == 3)
            if kind in "tTwW"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def trace(image, starts, start_when, matches, work, stop=None):
    """The pcs from the matches-th stop at one of the addresses starts where
    the gdb expression start_when holds to the instruction after it (or to
    the address stop): the invocation or load there runs with all it
    causes."""
    port = free_port()
    log = os.path.join(work, "exec.log")
    qemu = subprocess.Popen(
        ["qemu-system-arm", "-M", "mcimx6ul-evk", "-m", "512M", "-display", "none", "-monitor", "none",
         "-no-reboot", "-serial", "file:" + os.path.join(work, "serial"),
         "-semihosting-config", "enable=on,target=native", "-kernel", image,
         "-icount", "shift=0,align=off,sleep=off", "-singlestep", "-D", log, "-S", "-gdb", f"tcp::{port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    script = os.path.join(work, "profile.gdb")
    breaks = "".join(f"break *{a:#x}\n" for a in starts)
    with open(script, "w") as f:
        f.write(f"""set pagination off
set confirm off
target remote :{port}
{breaks}python
import gdb
seen = 0
while seen < {matches}:
    gdb.execute("continue", to_string=True)
    if {start_when}:
        seen += 1
stop_at = {stop} or (int(gdb.parse_and_eval("$pc")) & 0xffffffff) + 4
gdb.execute("delete")
gdb.execute("monitor log exec,nochain")
gdb.execute("break *%#x" % stop_at)
gdb.execute("continue", to_string=True)
gdb.execute("monitor log none")
gdb.execute("kill")
end
""")
    try:
        subprocess.run(["gdb-multiarch", "-q", "-batch", "-x", script], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    finally:
        qemu.kill()
        qemu.wait()
    with open(log) as f:
        return [int(m.group(1), 16) for m in (re.search(r"\[[0-9a-f]+/([0-9a-f]+)/", line) for line in f) if m]


def register(name):
    return f'int(gdb.parse_and_eval("${name}")) & 0xffffffff'


def time_call_trace(build, selector, work):
    time_call = dict((n, a) for a, n in symbols(os.path.join(build, "stand_in_pager.elf")))["time_call"]
    # time_call: the invocation, then the svc that reads the count; the
    # first invocation warms up.
    return trace(os.path.join(build, "quarix-bench.img"), [time_call + 0x28],
                 f"{register('r2')} == {selector:#x} and {register('r6')}", 2, work)


def svc_number(instruction):
    """The number of an svc instruction of objdump's split line, or None."""
    return int(instruction[3].split()[0], 0) if instruction[2].startswith("svc") else None


def disassembly(elf, *options):
    """objdump's lines of instructions, split at the tabs."""
    out = subprocess.run([ARM + "objdump", "-d", *options, elf], capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines() if re.match(r"^ *[0-9a-f]+:\t", line)]


def address(instruction):
    return int(instruction[0].rstrip(":"), 16)


def mark_trace(build, function, work):
    elf = os.path.join(build, "stand_in_pager.elf")
    syms = symbols(elf)
    at = next((i for i, (_, name) in enumerate(syms) if name == function), None)
    if at is None:
        sys.exit(f"no function {function} in {elf}")
    lines = disassembly(elf, f"--start-address={syms[at][0]:#x}", f"--stop-address={syms[at + 1][0]:#x}")
    # The mark of the empty window is followed at once by its read.
    marks = [i for i, (here, after) in enumerate(zip(lines, lines[1:]))
             if svc_number(here) == TEST_SVC_MARK and svc_number(after) != TEST_SVC_READ]
    if not marks:
        sys.exit(f"no timed mark in {function}")
    read = next(address(x) for x in lines[marks[0]:] if svc_number(x) == TEST_SVC_READ)
    # The first round warms up.
    return trace(os.path.join(build, "quarix-bench.img"), [address(lines[marks[0]])], "True", 2, work,
                 stop=read)


def timed_loads(elf):
    """The addresses of the timed load: the conditional loads just before a
    read of the count (one per inlined copy of the timing)."""
    lines = disassembly(elf)
    loads = [address(here) for here, after in zip(lines, lines[1:])
             if here[2].startswith("ldrne") and svc_number(after) == TEST_SVC_READ]
    if not loads:
        sys.exit(f"no timed load in {elf}")
    return loads


def page_fault_trace(build, work):
    root = os.path.join(build, "stand_in_root_task.elf")
    board.build_dir = build
    image = board.make_image(build, work, kernel="quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                             root=root, test_scenario=VARDA0_BENCH)
    # Both timings pass a load; only the second runs it, with r0 set.
    return trace(image, timed_loads(root), f"{register('r0')} != 0", 1, work)


def program_fault_image(build, work, which):
    """The benchmark image of a program fault, the program's ELF and the
    function whose timed window is the fault."""
    board.build_dir = build
    common = dict(kernel="quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                  root=os.path.join(build, "kiv-bench.elf"))
    if which == "stack":
        hello = os.path.join(work, "hello.txt")
        with open(hello, "wb") as f:
            f.write(b"h" * 0x20)
        program = os.path.join(build, "first_program.elf")
        image = board.make_image(build, work, root_cmdline="rom/kiv --init=rom/hello bench",
                                 module=[program + ":rom/vorq", hello + ":rom/hello.txt"], **common)
        return image, program, "main"
    if which == "files":
        module = os.path.join(work, "bench64k")
        with open(module, "wb") as f:
            f.write(bytes(64 * 1024))
        program = os.path.join(build, "bench_files.elf")
        image = board.make_image(build, work, root_cmdline="rom/kiv --init=rom/bench_files",
                                 module=[os.path.join(build, "vorq-bench.elf") + ":rom/vorq",
                                         program + ":rom/bench_files", module + ":rom/bench64k"],
                                 **common)
        return image, program, "main"
    program = os.path.join(build, "bench_life.elf")
    image = board.make_image(build, work, root_cmdline="rom/kiv --init=rom/bench_life parts",
                             module=[os.path.join(build, "vorq-bench.elf") + ":rom/vorq",
                                     program + ":rom/bench_life"], **common)
    return image, program, "main"


def program_window_image(build, work, program):
    """The image make bench boots for a benchmark program under the loader."""
    board.build_dir = build
    return board.make_image(build, work, kernel="quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                            root=os.path.join(build, "kiv-bench.elf"),
                            root_cmdline=f"rom/kiv --init=rom/{program}",
                            module=[os.path.join(build, "vorq-bench.elf") + ":rom/vorq",
                                    os.path.join(build, program + ".elf") + f":rom/{program}"])


def function_lines(elf, function):
    syms = symbols(elf)
    at = next((i for i, (_, name) in enumerate(syms) if name == function), None)
    if at is None:
        sys.exit(f"no function {function} in {elf}")
    return disassembly(elf, f"--start-address={syms[at][0]:#x}", f"--stop-address={syms[at + 1][0]:#x}")


def program_window_trace(build, program, callee, work):
    image = program_window_image(build, work, program)
    lines = function_lines(os.path.join(build, program + ".elf"), "main")
    windows = []
    for i, here in enumerate(lines):
        if svc_number(here) != TEST_SVC_MARK:
            continue
        end = next(j for j in range(i + 1, len(lines)) if svc_number(lines[j]) is not None)
        if svc_number(lines[end]) == TEST_SVC_READ and any(f"<{callee}>" in x[-1] for x in lines[i:end]):
            windows.append((address(lines[i]), address(lines[end])))
    if not windows:
        sys.exit(f"no timed window in {program}'s main calls {callee}")
    # The second round: an unrolled loop's second copy, or the loop's mark passed twice.
    (mark, read), passes = (windows[1], 1) if len(windows) > 1 else (windows[0], 2)
    # Another task's code may lie at the address: only the program's svc counts.
    svc = f'(int(gdb.parse_and_eval("*(unsigned short *)$pc")) & 0xffff) == {0xdf00 | TEST_SVC_MARK:#x}'
    return trace(image, [mark], svc, passes, work, stop=read)


def kiv_startup_trace(build, work):
    board.build_dir = build
    elf = os.path.join(build, "kiv-bench.elf")
    image = board.make_image(build, work, kernel="quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                             root=elf, root_cmdline="rom/kiv")
    mark = next(address(x) for x in function_lines(elf, "root_task_prepare") if svc_number(x) == TEST_SVC_MARK)
    read = next(address(x) for x in function_lines(elf, "Kiv::startup_done()")
                if svc_number(x) == TEST_SVC_READ)
    return trace(image, [mark], "True", 1, work, stop=read)


def program_fault_trace(build, which, work):
    image, program, function = program_fault_image(build, work, which)
    lines = function_lines(program, function)
    mark = next(i for i, x in enumerate(lines) if svc_number(x) == TEST_SVC_MARK)
    read = next(address(x) for x in lines[mark:] if svc_number(x) == TEST_SVC_READ)
    return trace(image, [address(lines[mark])], "True", 1, work, stop=read)


# The steps of a page fault varda0 serves, each ending where the next
# begins: (title, test of the name and pc that starts the next step).
PAGE_FAULT_STEPS = [
    ("before the load (a tick)", lambda n, pc: n.startswith("Stand_in::")),
    ("fault entry and message build", lambda n, pc: "::invoke(" in n),
    ("hand-over to varda0", lambda n, pc: n.startswith("Varda0::") or n == "q7_ipc_syscall"),
    ("varda0's user code", lambda n, pc: pc >= 0xf0000000),
    ("reply entry and engine", lambda n, pc: n.startswith("Thread::copy_message_items")),
    ("the map item", lambda n, pc: n.startswith("Thread::copy_message(")),
    ("resume", lambda n, pc: False),
]


def steps(names, pcs):
    """The instructions of each step of PAGE_FAULT_STEPS."""
    counts = [0] * len(PAGE_FAULT_STEPS)
    step = 0
    for n, pc in zip(names, pcs):
        if step + 1 < len(PAGE_FAULT_STEPS) and PAGE_FAULT_STEPS[step][1](n, pc):
            step += 1
        counts[step] += 1
    return [(title, k) for (title, _), k in zip(PAGE_FAULT_STEPS, counts)]


def runs_of(items):
    """[item, count] of each run of equal items."""
    runs = []
    for n in items:
        if runs and runs[-1][0] == n:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    return runs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--page-fault", action="store_true",
                        help="profile varda0 serving the stand-in root task's page fault")
    parser.add_argument("--mark", metavar="FUNCTION",
                        help="profile the window the stand-in's FUNCTION times (its name as nm -C gives it)")
    parser.add_argument("--program-fault", choices=("stack", "bss", "files"),
                        help="profile a program's first touch of a stack page (kiv) or a bss page (vorq), "
                             "or bench_files' 64-KiB read")
    parser.add_argument("--program-window", metavar="PROGRAM:N",
                        help="profile the timed window of a benchmark program's main that calls FUNCTION")
    parser.add_argument("--kiv-startup", action="store_true", help="profile the root task kiv's start-up")
    parser.add_argument("selector", type=lambda s: int(s, 0), nargs="?")
    args = parser.parse_args()
    if [args.page_fault, args.mark is not None, args.program_fault is not None,
            args.program_window is not None, args.kiv_startup,
            args.selector is not None].count(True) != 1:
        parser.error("give one of a selector, --page-fault, --mark, --program-fault, --program-window "
                     "and --kiv-startup")
    users = ["varda0.elf", "stand_in_root_task.elf"] if args.page_fault else ["stand_in_pager.elf"]
    if args.program_fault:
        users = ["varda0.elf", "kiv-bench.elf"] + (
            ["first_program.elf"] if args.program_fault == "stack" else
            ["vorq-bench.elf", "bench_files.elf" if args.program_fault == "files" else "bench_life.elf"])
    if args.program_window:
        program, callee = args.program_window.split(":", 1)
        users = ["varda0.elf", "kiv-bench.elf", "vorq-bench.elf", program + ".elf"]
    if args.kiv_startup:
        users = ["varda0.elf", "kiv-bench.elf"]
    images = {u: symbols(os.path.join(args.build, u)) for u in ["quarix-bench.elf"] + users}
    syms = sorted((a, n, u) for u, image in images.items() for a, n in image)
    owners = [u for _, _, u in syms]
    syms = [(a, n) for a, n, _ in syms]
    addrs = [a for a, _ in syms]
    with tempfile.TemporaryDirectory(prefix="profile-") as work:
        if args.page_fault:
            pcs = page_fault_trace(args.build, work)
        elif args.mark:
            pcs = mark_trace(args.build, args.mark, work)
        elif args.program_fault:
            pcs = program_fault_trace(args.build, args.program_fault, work)
        elif args.program_window:
            pcs = program_window_trace(args.build, program, callee, work)
        elif args.kiv_startup:
            pcs = kiv_startup_trace(args.build, work)
        else:
            pcs = time_call_trace(args.build, args.selector, work)

    def name(pc):
        i = bisect.bisect_right(addrs, pc) - 1
        # Past the last symbol below the kernel: a user page of no ELF given.
        if i < 0 or (pc < 0xf0000000 and (i + 1 == len(addrs) or addrs[i + 1] >= 0xf0000000)):
            return "user page %x" % (pc & ~0xfff)
        return syms[i][1]

    names = [name(pc) for pc in pcs]
    print(f"{len(pcs)} instructions (a tick that falls into the window counts too)")
    if args.page_fault:
        for title, k in steps(names, pcs):
            print(f"{k:6d} step: {title}")
    if args.program_fault or args.program_window or args.kiv_startup:
        def owner(pc):
            i = bisect.bisect_right(addrs, pc) - 1
            return owners[i] if i >= 0 else "other"
        for u, k in collections.Counter(owner(pc) for pc in pcs).most_common():
            print(f"{k:6d} in {u}")
        print("by image, in the order they ran:")
        for u, k in runs_of(owner(pc) for pc in pcs):
            print(f"{k:6d} {u}")
    for n, k in collections.Counter(names).most_common():
        print(f"{k:6d} {n}")
    print("in the order they ran:")
    for n, k in runs_of(names):
        print(f"{k:6d} {n}")


if __name__ == "__main__":
    main()
