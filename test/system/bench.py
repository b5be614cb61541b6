#!/usr/bin/env python3
"""Boots the benchmark build under -icount, where the cycle counter counts
executed instructions and runs repeat exactly, and prints one line per
figure the kernel reports ("bench: <name> <value>")."""

import argparse
import os
import re
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import board  # noqa: E402
from board import Board, image_in_fresh_dir  # noqa: E402

# The scenario of the programs in the root task's place that time a path:
# the stand-in root task a page fault varda0 serves, the runtime's test
# program a round trip through its server loop.
VARDA0_BENCH = 45
# The vCPU monitor's benchmark run.
VCPU_BENCH = 82
# The lines of the benchmark output that say where a run is, not a figure.
PROGRESS = {"figures done"}


def figures_in(out, pattern=r"\S+"):
    """The figures of the lines "bench: <name> <value>" in out whose names
    match pattern. A line of that form whose value is no number, or that
    has no value, is no figure that may be left out: it ends the run."""
    figures = []
    for line in re.findall(r"^bench: (.*)$", out, re.M):
        if line in PROGRESS or not re.match(rf"(?:{pattern})(?:\s|$)", line):
            continue
        m = re.fullmatch(r"(\S+) (\d+)", line)
        if not m:
            sys.exit(f"bench: not a figure: \"bench: {line}\"")
        figures.append(m.groups())
    return figures


def wait_for_figure(b, name, timeout=60):
    """The output once the whole line of figure name has come: its name
    arrives before its digits, and a figure read in between is cut short."""
    line = re.compile(rf"bench: {name} \d+\n")
    b.wait_for(f"bench: {name}", timeout=timeout)
    deadline = time.monotonic() + 5
    while not line.search(b.output):
        if time.monotonic() > deadline:
            sys.exit(f"bench: no whole line for {name}:\n{b.output}")
        time.sleep(0.05)
    return b.output


def root_task_figures(build, root, until, prefix):
    """The figures whose names start with prefix of the benchmark kernel
    with the real root pager varda0 and the program root (an ELF file of
    the build) in the root task's place, which prints until when done."""
    work_dir, image = image_in_fresh_dir("quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                                         root=os.path.join(build, root),
                                         test_scenario=VARDA0_BENCH)
    with Board(image, icount=True, work_dir=work_dir) as b:
        out = b.wait_for(until, timeout=60)
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    return figures_in(out, rf"{prefix}\S+")


def kiv_figures(build):
    """The root task kiv's start-up, from its first instruction to its first
    wait, with varda0 serving it: at 512 MiB, and at 128 MiB and 1 GiB,
    where what grows with the RAM shows."""
    figures = []
    for memory, name in (("128M", "kiv_startup_128m_instructions"), ("512M", "kiv_startup_instructions"),
                         ("1G", "kiv_startup_1g_instructions")):
        work_dir, image = image_in_fresh_dir("quarix-bench", varda0=os.path.join(build, "varda0.elf"),
                                             root=os.path.join(build, "kiv-bench.elf"),
                                             root_cmdline="rom/kiv")
        with Board(image, memory=memory, icount=True, work_dir=work_dir) as b:
            out = wait_for_figure(b, "kiv_startup_instructions")
            rc = b.exit_code_within(0)
            if rc is not None:
                sys.exit(f"bench: qemu ended with {rc} at {memory}:\n{b.output}")
        figures.append((name, figures_in(out, "kiv_startup_instructions")[0][1]))
    return figures


def first_program_figures(build):
    """kiv starting the first program in the loader's place, which reads the
    count first thing: from kiv's Loader::start to the program's entry; then
    the program's first touch of a fresh stack page (kiv's region map with
    a zeroed page) and a two-step name-space query through a name space of
    its own and "rom"."""
    work_dir = tempfile.mkdtemp(prefix="q7bench-")
    hello = os.path.join(work_dir, "hello.txt")
    with open(hello, "wb") as f:
        f.write(b"h" * 0x20)
    image = board.make_image(build, work_dir, kernel="quarix-bench",
                             varda0=os.path.join(build, "varda0.elf"),
                             root=os.path.join(build, "kiv-bench.elf"),
                             root_cmdline="rom/kiv --init=rom/hello bench",
                             module=[os.path.join(build, "first_program.elf") + ":rom/vorq",
                                     hello + ":rom/hello.txt"])
    with Board(image, icount=True, work_dir=work_dir) as b:
        out = b.wait_for("exited with 3", timeout=60)
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    return figures_in(out, r"(?:loader_start|first_program|two_step)\S*")


def loader_boot(build, work_dir, args, until, program="bench_life", modules=()):
    """The benchmark build with the loader as rom/vorq and a benchmark
    program (and modules) as the init program; what it printed up to until."""
    image = board.make_image(build, work_dir, kernel="quarix-bench",
                             varda0=os.path.join(build, "varda0.elf"),
                             root=os.path.join(build, "kiv-bench.elf"),
                             root_cmdline=f"rom/kiv --init=rom/{program}" + args,
                             module=[os.path.join(build, "vorq-bench.elf") + ":rom/vorq",
                                     os.path.join(build, program + ".elf") + f":rom/{program}",
                                     *modules])
    with Board(image, icount=True, work_dir=work_dir) as b:
        out = b.wait_for(until, timeout=60)
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    return out


def loader_figures(build):
    """The real loader under kiv: a static C program's whole life, from
    kiv's Loader::start to the exit its parent reports (the program ends in
    main at once); in a second boot the parts, counted from the same mark:
    up to the loader's first static initialiser, up to the program's main,
    and the program's first touch of a bss page through the loader and
    kiv's dataspace. Beside them the loader's image size."""
    life = loader_boot(build, tempfile.mkdtemp(prefix="q7bench-"), "", "exited with 5")
    figures = figures_in(life, r"program_life\S*")
    parts = loader_boot(build, tempfile.mkdtemp(prefix="q7bench-"), " parts", "exited with 3")
    found = dict(figures_in(parts, r"(?:loader_start_to_\S*|vorq_bss\S*)"))
    vorq_to_main = int(found["loader_start_to_main_instructions"]) - \
        int(found["loader_start_to_vorq_instructions"])
    figures += list(found.items()) + [("vorq_start_to_main_instructions", str(vorq_to_main))]
    image = os.path.join(build, "vorq.elf")
    figures.append(("vorq_image_bytes", str(loaded_bytes(image))))
    return figures


def files_figures(build):
    """A program's file layer under the loader: a 64-KiB boot module read
    from open to close in 4-KiB reads, the reads of it that took a page
    fault, and the first touches of malloc(1 MiB) touched page by page."""
    work_dir = tempfile.mkdtemp(prefix="q7bench-")
    module = os.path.join(work_dir, "bench64k")
    with open(module, "wb") as f:
        f.write(bytes(64 * 1024))
    out = loader_boot(build, work_dir, "", "exited with 3", program="bench_files",
                      modules=[module + ":rom/bench64k"])
    return figures_in(out, r"(?:files_|malloc_)\S+")


def signal_figures(build):
    """raise(SIGUSR1) to a handler and back under the loader: from the call
    to raise's return, and to the handler's first instruction."""
    out = loader_boot(build, tempfile.mkdtemp(prefix="q7bench-"), "", "exited with 3",
                      program="bench_signals")
    return figures_in(out, r"signal_\S+")


def thread_figures(build):
    """A program's threads under the loader: an uncontended mutex's lock
    and unlock, a hand-off to a second thread and back, and pthread_create
    of a thread that returns at once with its join."""
    out = loader_boot(build, tempfile.mkdtemp(prefix="q7bench-"), "", "exited with 3",
                      program="bench_threads")
    return figures_in(out, r"pthread_\S+")


def backtrace_figures(build):
    """The backtrace server under the loader: from a backtrace request's
    arrival to the exit request that ends the program, for a victim whose
    stack has five frames; cold (the file opened, mapped and its line
    information read) and warm (the second victim of the same file)."""
    work_dir = tempfile.mkdtemp(prefix="q7bench-")
    image = board.make_image(build, work_dir, kernel="quarix-bench",
                             varda0=os.path.join(build, "varda0.elf"),
                             root=os.path.join(build, "kiv-bench.elf"),
                             root_cmdline="rom/kiv --with-ferlo=2 --init=rom/bt_victim",
                             module=[os.path.join(build, "vorq-bench.elf") + ":rom/vorq",
                                     os.path.join(build, "ferlo-bench.elf") + ":rom/ferlo",
                                     os.path.join(build, "bt_victim.elf") + ":rom/bt_victim"])
    with Board(image, icount=True, work_dir=work_dir) as b:
        out = b.wait_for("bench: backtrace_warm_instructions", timeout=120)
        out = b.wait_for("exited with 68", timeout=60, start=out.rindex("backtrace_warm"))
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    return figures_in(out, r"backtrace_\S+")


def demo_figures(build):
    """The dynamically linked example under the loader: from kiv's start of
    the program to its first line, through the dynamic loader's start-up,
    the file layer and the loading of its libraries."""
    libc = os.path.join(build, "libc.so.1")
    out = loader_boot(build, tempfile.mkdtemp(prefix="q7bench-"), "", "exited with 3",
                      program="bench_greet_dyn",
                      modules=[libc + ":rom/libld-q7.so.1", libc + ":rom/libc.so.1",
                               os.path.join(build, "exrt/exrt.so") + ":rom/exrt.so"])
    return figures_in(out, r"demo_\S+")


def loaded_bytes(elf):
    """The memory the loaded segments of an ELF file take."""
    with open(elf, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<I", data, 28)
    phnum, = struct.unpack_from("<H", data, 44)
    low, high = None, 0
    for i in range(phnum):
        kind, _, _, paddr, _, memsz, _, _ = struct.unpack_from("<8I", data, phoff + 32 * i)
        if kind == 1:
            low = paddr if low is None else min(low, paddr)
            high = max(high, paddr + memsz)
    return high - (low or 0)


def vcpu_figures(build):
    """The figures of the benchmark kernel with the vCPU monitor in the root
    pager's place: a guest's hypercall round trip through the monitor's
    upcall handler and back, and a virtual interrupt the monitor raises
    until the guest's handler runs."""
    work_dir, image = image_in_fresh_dir("quarix-bench", varda0=os.path.join(build, "vcpu_monitor.elf"),
                                         test_scenario=VCPU_BENCH)
    with Board(image, icount=True, work_dir=work_dir) as b:
        out = b.wait_for("vcpu: bench done", timeout=60)
        rc = b.exit_code_within(0)
        if rc is not None:
            sys.exit(f"bench: qemu ended with {rc}:\n{out}")
    return figures_in(out, r"vcpu_\S+")


# Commands the debugger runs before its stack's high-water mark is read:
# help with its pager, long mode with completion, every information page,
# the console buffer, the options, and the object list filtered by the
# expressions that backtrack deepest (at most 19 characters, as the
# filter prompt takes them), each left with Escape.
KMON_FILTERS = ["(a*)*b", ".*x", "((((((((a))))))))q", "a?a?a?a?a?a?a?a?a?"]
KMON_SCRIPT = ["h", "*", "hel\t\r", "k f\r", "k m\r", "k i\r", "k s\r", "k c\r", "k b\r",
               "consolebuffer 2\r", "consolebuffer /Timer\r", "Kmon options i\r", "mode\r", "Jw120\r",
               "Jw80\r", "B\r"] + [f"Q/{f}\r\x1b" for f in KMON_FILTERS] + [
               # A thread's block, its saved pc followed into nested dumps.
               "t\rLh\r\r\r\x1b", "dp80002000\r\r\x1b"]


def kmon_stack_figure(build):
    """The bytes of the boot CPU's debugger stack ever used after the
    script's commands, read from the stack's fill pattern when the boot
    goes on from the wait option's stop."""
    work_dir, image = image_in_fresh_dir("quarix-bench", wait=True)
    with Board(image, work_dir=work_dir) as b:
        b.wait_for("kmon: ", timeout=60)
        for keys in KMON_SCRIPT:
            start = len(b.output)
            b.send(keys)
            deadline = time.monotonic() + 20
            while not re.search(r"kmon[:#] ", b.output[start:]):
                if time.monotonic() > deadline:
                    sys.exit(f"bench: the debugger did not answer {keys!r}:\n{b.output}")
                # The pager's pages, however many the help has.
                if "--- CR: line" in b.output[start:]:
                    start = len(b.output)
                    b.send(" ")
                time.sleep(0.05)
        b.send("g")
        out = wait_for_figure(b, "kmon_stack_high_water_bytes")
        b.exit_code_within(0)
    # The debugger leaves the cursor in front of the line with a control sequence.
    return re.findall(r"bench: (kmon_stack_high_water_bytes) (\d+)$", out, re.M)


def kmon_report_figures(build):
    """The system report of one state (the wait option's stop): the bytes
    "Y" and "Y c" put on the serial line, the instructions of "Y c" per
    byte of the report it compresses, and the debugger stack's high-water
    mark after both."""
    sys.path.insert(0, os.path.dirname(__file__))
    import unittest
    from test_kmon_report import decode  # noqa: E402
    work_dir, image = image_in_fresh_dir("quarix-bench", wait=True)
    with Board(image, icount=True, work_dir=work_dir) as b:
        b.wait_for("kmon: ", timeout=60)
        sizes = []
        for keys in ("*", "report\r", "report c\r"):
            start = len(b.raw_output)
            b.send(keys)
            deadline = time.monotonic() + 120
            while not re.search(rb"kmon[:#] ", b.raw_output[start:]):
                if time.monotonic() > deadline:
                    sys.exit(f"bench: the debugger did not answer {keys!r}:\n{b.output}")
                time.sleep(0.05)
            raw = b.raw_output[start:]
            # From the end of the echoed command line to the next prompt.
            sizes.append(len(raw) - raw.index(b"\n") - 1)
        text = decode(raw, unittest.TestCase(), line_ends="\r\n")
        b.send("mode\r")
        b.send("g")
        out = wait_for_figure(b, "kmon_stack_high_water_bytes")
        b.exit_code_within(0)
    instructions = int(re.search(r"bench: kmon_report_gzip_instructions (\d+)", out).group(1))
    stack = re.search(r"bench: kmon_stack_high_water_bytes (\d+)$", out, re.M).group(1)
    return [("kmon_report_bytes", str(sizes[1])), ("kmon_report_gzip_bytes", str(sizes[2])),
            ("kmon_report_gzip_instructions_per_byte", f"{instructions / len(text):.0f}"),
            ("kmon_report_stack_high_water_bytes", stack)]


# The IPC round trip between two tasks with IPC logging into the trace
# buffer, switched on by the image's debugger command: the calls alone,
# then with their results.
LOGGED_IPC = (("ipc_call_reply_logged_instructions", "I*_"),
              ("ipc_call_reply_logged_results_instructions", "I*IR+_"))
BENCH_SCENARIO = 33


def logged_ipc_figures(build):
    figures = []
    for name, keys in LOGGED_IPC:
        work_dir, image = image_in_fresh_dir("quarix-bench", varda0=os.path.join(build, "stand_in_pager.elf"),
                                             test_scenario=BENCH_SCENARIO, kmon_cmd=keys)
        with Board(image, icount=True, work_dir=work_dir) as b:
            out = b.wait_for("bench: ipc_call_reply_one_task_instructions", timeout=60)
            b.exit_code_within(0)
        figures += [(name, v) for _, v in figures_in(out, "ipc_call_reply_two_tasks_instructions")]
    return figures


def two_cpu_figures(build):
    """The figures only a board with two CPUs has, from the benchmark build
    for the i.MX7D: a call and its reply between threads of different CPUs,
    and the move of a thread between them. Under -icount the instructions
    of both CPUs count, the one that waits among them."""
    image = os.path.join(build, "quarix-bench-imx7d.img")
    if not os.path.exists(image):
        return []
    board.board_name = "imx7d"
    try:
        with Board(image, icount=True) as b:
            out = b.wait_for("stand-in: done", timeout=60)
            rc = b.exit_code_within(0)
            if rc is not None:
                sys.exit(f"bench: qemu ended with {rc} on the i.MX7D:\n{out}")
    finally:
        board.board_name = "imx6ul"
    return figures_in(out, r"(?:\S*cross_cpu|thread_migration)\S*")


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
    figures = figures_in(out)
    # varda0 serving the stand-in root task's page fault; the round trip
    # through the runtime's server loop between two threads of its test
    # program.
    figures += root_task_figures(args.build, "stand_in_root_task.elf", "root task: done", "varda0_")
    figures += root_task_figures(args.build, "q7re_root_test.elf", "q7re root: done", "q7re_")
    figures += kiv_figures(args.build)
    figures += first_program_figures(args.build)
    figures += loader_figures(args.build)
    figures += files_figures(args.build)
    figures += signal_figures(args.build)
    figures += thread_figures(args.build)
    figures += backtrace_figures(args.build)
    figures += demo_figures(args.build)
    figures += vcpu_figures(args.build)
    figures += two_cpu_figures(args.build)
    figures += logged_ipc_figures(args.build)
    figures += kmon_stack_figure(args.build)
    figures += kmon_report_figures(args.build)
    if not figures:
        sys.exit("bench: the benchmark build reported no figures:\n" + out)
    for name, value in figures:
        print(f"{name:40s} {value}")


if __name__ == "__main__":
    main()
