"""The debugger's trace buffer on the board: its size from the kernel
options and the stops for sizes that cannot be had; the kernel's events
switched with O and the records they write."""

import os
import re
import struct
import subprocess
import time
import unittest

import board
from board import boot_test_image, run_tests
from test_kmon import EXIT_PROMPT, Session, screen


class Size(unittest.TestCase):
    def test_sizes_that_cannot_be_had_stop_the_boot(self):
        cases = [
            (0x800001, "Panic: Cannot allocate more than 8388608 entries for tracebuffer.\n"),
            (131073, "Panic: Could not allocate trace buffer memory entries=262144: got 8192/16384 KiB.\n"),
            # More than the 4 MiB of kernel memory hold.
            (131072, "Panic: Could not allocate trace buffer memory entries=131072: got "),
        ]
        for entries, text in cases:
            with self.subTest(entries=entries), \
                    boot_test_image(tbuf_entries=entries, kmemsize=4096) as b:
                b.wait_for("Press any key to reboot.")
                self.assertIn(text, b.output)
                self.assertNotIn("Welcome", b.output)
                b.send("x")
                b.wait_exit()

    def test_a_size_that_fits_boots(self):
        for entries in (1, 131072):
            with self.subTest(entries=entries), boot_test_image(tbuf_entries=entries) as b:
                self.assertEqual(b.wait_exit(), 0, b.output)



EVENTS = [
    ("Context switch", "csw"), ("DRQ handling", "drq"), ("Ex-regs", "exr"),
    ("Exception invalid handler", "ieh"), ("Exceptions", "exc"), ("Factory delete", "fa del"),
    ("IPC Gate invoke", "gate"), ("IRQ-Object triggers", "irq"), ("Kobject create", "new"),
    ("Kobject delete", "del"), ("Kobject delete (generic)", "del"), ("Kobject destroy", "des"),
    ("Page fault invalid pager", "ipfh"), ("Rcu call", "rcu"), ("Rcu callbacks", "rcu"),
    ("Rcu idle", "rcu"), ("Scheduling context load", "sch"), ("Scheduling context save", "sch"),
    ("Task map", "map"), ("Task unmap", "unm"), ("Thread migration", "mig"),
    ("Timer IRQs (kernel scheduling)", "timer"), ("VCPU events", "vcpu"),
]
# A dump line: mark, number, the record's text (CPU, tag, context, ...).
DUMP_LINE = re.compile(r"^ {3} *(\d+)\.   ?\d+ ([a-z ]+): ", re.M)
CPU_OF_LINE = re.compile(r"^ {3} *\d+\.   ?(\d+) [a-z ]+: ", re.M)


def trace_points(elf):
    """The patch addresses of the kernel's trace points and the words linked there."""
    out = subprocess.run(["arm-linux-gnueabihf-objdump", "-s", "-j", ".tbuf_log_events", elf],
                         capture_output=True, text=True, check=True).stdout
    words = []
    for line in out.splitlines():
        m = re.match(r"^ ([0-9a-f]{8}) ((?:[0-9a-f]{8} ?){1,4})", line)
        if m:
            words += [struct.unpack("<I", bytes.fromhex(w))[0] for w in m.group(2).split()]
    patches = words[1::3]
    with open(elf, "rb") as f:
        data = f.read()
    linked = {}
    text = subprocess.run(["arm-linux-gnueabihf-objdump", "-d", "--start-address", hex(min(patches)),
                           "--stop-address", hex(max(patches) + 4), elf],
                          capture_output=True, text=True, check=True).stdout
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]{8}):\s+([0-9a-f]{8})", line)
        if m and int(m.group(1), 16) in patches:
            linked[int(m.group(1), 16)] = int(m.group(2), 16)
    return linked


def release_system(program, **options):
    """The release system with kiv starting rom/program, stopped in the
    debugger before the kernel's init calls."""
    build = board.build_dir
    return boot_test_image(kernel="quarix", varda0=os.path.join(build, "varda0.elf"),
                           root=os.path.join(build, "kiv.elf"), root_cmdline=f"rom/kiv --init=rom/{program}",
                           module=[os.path.join(build, "vorq.elf") + ":rom/vorq",
                                   os.path.join(build, program + ".elf") + ":rom/" + program],
                           serial_esc=True, wait=True, **options)


class StoppedBeforeInit(unittest.TestCase):
    """The release system stopped before init; run boots it up to the end
    (END) of its first program (PROGRAM) and dumps the trace buffer."""

    PROGRAM, END = "hello_c", "KIV: task "

    @classmethod
    def setUpClass(cls):
        cls.ctx = release_system(cls.PROGRAM, monitor=True)
        cls.b = cls.ctx.__enter__()
        cls.s = Session(cls.b)
        cls.s.prompt()

    @classmethod
    def tearDownClass(cls):
        cls.b.exit_code_within(0)
        cls.ctx.__exit__(None, None, None)

    def run_system(self):
        """Leaves the debugger until the first program ended; the dump."""
        self.b.send("g")
        self.s.until(self.END)
        time.sleep(0.5)
        self.b.send(b"\x1b")
        self.s.prompt()
        self.s.run("*")
        dump = self.s.run("tbufdumptext\r", timeout=60)
        self.s.run("mode\r")
        return dump

    def switch_all(self):
        """Opens O, presses Return on every line; the screen before."""
        self.b.send("O")
        out = screen(self.s.until("<CR>=select /=filter"))
        for _ in EVENTS:
            self.b.send("\r")
            time.sleep(0.05)
            self.b.send("j")
            time.sleep(0.05)
        time.sleep(0.5)
        self.b.send("\x1b")
        self.s.prompt()
        return out

    def entry_0(self):
        """The function system call 0 runs, by name."""
        elf = os.path.join(board.build_dir, board.kernel_file("quarix") + ".elf")
        syms = subprocess.run(["arm-linux-gnueabihf-nm", "-C", elf], capture_output=True, text=True,
                              check=True).stdout
        table = names = None
        names = {}
        for line in syms.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3:
                names[int(parts[0], 16)] = parts[2].split("(")[0]
                if parts[2] == "sys_call_table":
                    table = int(parts[0], 16)
        out = self.b.monitor(f"xp /1wx {table - 0x70000000:#x}")
        return names.get(int(out.split(":")[1].split()[0], 16))


class Events(StoppedBeforeInit):
    """Every event switched on with O records while the system boots and
    runs its first program; switched off again, the code is as it was
    linked."""

    def assertRecordsOfEveryCpu(self, dump):
        """Every CPU wrote into the one ring; on two CPUs their records
        interleave: both took numbers from the one counter in turn."""
        cpus = [int(c) for c in CPU_OF_LINE.findall(dump)]
        self.assertEqual(set(cpus), set(range(board.CPUS[board.board_name])), dump[-2000:])
        changes = sum(1 for a, b in zip(cpus, cpus[1:]) if a != b)
        self.assertGreaterEqual(changes, 2 * (board.CPUS[board.board_name] - 1), dump[-2000:])

    def patched_words(self, points):
        words = {}
        for address in points:
            out = self.b.monitor(f"xp /1wx {address - 0x70000000:#x}")
            words[address] = int(out.split(":")[1].split()[0], 16)
        return words

    def test_events_switched_on_record_and_switched_off_leave_the_code_as_linked(self):
        points = trace_points(os.path.join(board.build_dir, board.kernel_file("quarix") + ".elf"))
        self.assertGreaterEqual(len(points), len(EVENTS))
        out = self.switch_all()
        lines = re.findall(r"\[(off|ON )\] (.*) \((.*)\)", out)
        self.assertEqual(lines[:21], [("off", n, t) for n, t in EVENTS[:21]])
        on = self.patched_words(points)
        self.assertTrue(all(on[a] != points[a] and on[a] & ~0xff == points[a] for a in points))
        self.assertTrue(all(9 <= on[a] & 0xff <= 31 for a in points))

        dump = self.run_system()
        kinds = {m.group(2).strip() for m in DUMP_LINE.finditer(dump)}
        # What the boot and the first program do: switch, map, create and
        # delete objects (and free them after a grace period), start and
        # place threads, call gates, take ticks (each an interrupt).
        for tag in ("csw", "timer", "sch", "map", "unm", "new", "exr", "gate", "drq", "del", "des",
                    "irq", "rcu", "mig"):
            self.assertIn(tag, kinds, dump[-3000:])
        # One numbering for every CPU's records, none lost, none twice.
        numbers = [int(m.group(1)) for m in DUMP_LINE.finditer(dump)]
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] - len(numbers), -1)))
        self.assertRecordsOfEveryCpu(dump)

        self.switch_all()
        self.assertEqual(self.patched_words(points), points)


class ProgramObjects(StoppedBeforeInit):
    """A program's threads wait on and wake each other through semaphores;
    the program's end deletes its task, threads and semaphores."""

    PROGRAM, END = "threads", "thread cancelled\n"

    def type_desc(self, name):
        elf = os.path.join(board.build_dir, board.kernel_file("quarix") + ".elf")
        syms = subprocess.run(["arm-linux-gnueabihf-nm", "-C", elf], capture_output=True, text=True,
                              check=True).stdout
        return int(re.search(rf"^([0-9a-f]{{8}}) . {name}::type_desc$", syms, re.M).group(1), 16)

    def test_triggers_and_deletions_record(self):
        self.switch_all()
        dump = self.run_system()
        self.switch_all()
        # A semaphore's up is a trigger of its software pin on no chip;
        # interrupts of the GIC come with their pin.
        self.assertRegex(dump, r" irq: .* 0x0/0 @ chip .* irq=0x[0-9a-f]+ ")
        self.assertRegex(dump, r" irq: .* 0x1a/26 @ chip ")
        deleted = {int(t, 16) if t != "(nil)" else 0
                   for t in re.findall(r" del: .* obj=[0-9a-f]+ \[([^]]+)\] \(0x", dump)}
        # The deleting destructors of the task and its threads, and every
        # object's own, which knows no type.
        for kind in ("Task", "Thread"):
            self.assertIn(self.type_desc(kind), deleted, dump[-3000:])
        self.assertIn(0, deleted)
        # Each thread ends in the kernel thread's request, run there.
        self.assertRegex(dump, r" drq: \w+ +\{KERNEL\} +do request\(wait\) ")


class Logging(StoppedBeforeInit):
    """IPC and page faults logged into the trace buffer while the system
    boots; the status of every restriction; the system-call entry each
    mode installs."""

    def test_restrictions_and_their_status(self):
        for keys in ("I-", "IR-", "Ir-", "P-", "Pr-"):
            self.s.run(keys)
        cases = [
            ("Irt3a\r", "Irt restrict to thread==3a\nIPC logging disabled -- using the IPC C fast path\n"),
            ("I*", "I*\nIPC logging to tracebuffer enabled\n    restricted to thread 3a\n"),
            ("IrT3a\r", "IrT restrict to thread!=3a\nIPC logging to tracebuffer enabled\n"
                         "    restricted to threads != 3a\n"),
            ("Ira5\r", "Ira restrict to task==5\nIPC logging to tracebuffer enabled\n"
                        "    restricted to threads != 3a\n    restricted to task 5\n"),
            ("Irs", "Irs\nIPC logging to tracebuffer enabled\n    restricted to threads != 3a, snd-only\n"
                    "    restricted to task 5\n"),
            ("Ir-", "Ir- IPC logging restrictions disabled\nIPC logging to tracebuffer enabled\n"),
            # No digits: refused, nothing changes.
            ("IrA\r", "IrA restrict to task!="),
            ("I\r", "I\nIPC logging to tracebuffer enabled\n"),
            ("Prx2000\r1000\r", "Prx restrict to addr in [2000-1000]\nPF logging disabled\n"),
            ("P*", "P*\nPF logging to tracebuffer enabled, restricted to pfa < 00001000 || pfa > 00002000\n"),
            ("PrT3\r", "PrT restrict to thread!=3\nPF logging to tracebuffer enabled, restricted to threads != 3"
                       " and pfa < 00001000 || pfa > 00002000\n"),
            ("Pr-", "Pr- pagefault restrictions disabled\nPF logging to tracebuffer enabled\n"),
            ("IS+", "IS+\nIPC logging to tracebuffer enabled\n    using the IPC slow path: nothing is logged\n"),
            ("IS-", "IS-\nIPC logging disabled -- using the IPC C fast path\n"),
            ("I\r", "I\nIPC logging disabled -- using the IPC C fast path\n"),
        ]
        for keys, status in cases:
            with self.subTest(keys=keys):
                self.assertEqual(self.s.run(keys), status + "kmon: ")
        self.assertNotIn("IPC logging", self.s.run("Ix"))
        self.assertEqual(self.entry_0(), "sys_invoke_fast")
        self.s.run("IS+")
        self.assertEqual(self.entry_0(), "sys_invoke")
        self.s.run("I-")
        self.assertEqual(self.entry_0(), "sys_invoke_fast")

    def test_ipc_and_page_faults_into_the_trace_buffer(self):
        self.s.run("I*")
        self.assertIn("IPC logging incl. results to tracebuffer enabled", self.s.run("IR+"))
        self.s.run("P*")
        self.assertEqual(self.entry_0(), "sys_ipc_log")
        dump = self.run_system()
        self.assertIn("KIV: task ", self.b.output)
        calls = re.findall(r"^ +(\d+)\.   0 ipc: .*? (none|send|recv|call ipc|wait|snd wait|send rcap|repl"
                           r"|unk ipc)->\[", dump, re.M)
        results = re.findall(r"^ +(\d+)\.   0      .*? answ \[", dump, re.M)
        faults = re.findall(r"^ +\d+\.   0 pf:  .* pfa=[0-9a-f]{8} ip=[0-9a-f]{8} \([rwx][-p]\)", dump, re.M)
        self.assertGreater(len(calls), 100, dump[-2000:])
        # Every call has its result, but for the few still waiting; a send
        # that cannot block has it in the next record.
        self.assertLessEqual(len(results), len(calls))
        self.assertGreater(len(results), len(calls) - 10)
        numbers = {int(n) for n in results}
        sends = [int(n) for n, op in calls if op == "send"]
        self.assertTrue(sends)
        self.assertTrue(all(n + 1 in numbers for n in sends), dump[-2000:])
        self.assertTrue(faults, dump[-2000:])
        # Calls to the debugger object (the names kiv gives) are never logged.
        self.assertNotIn("Kdbg", dump)
        self.s.run("I-")
        self.s.run("P-")
        self.assertEqual(self.entry_0(), "sys_invoke_fast")


class DirectPrint(unittest.TestCase):
    """I+ and P+ print each record at once and wait for a key: any key
    goes on, 'i' enters the debugger, '^' shuts the system down."""

    RECORD = {"I+": re.compile(r"^.* ipc: .*$", re.M), "P+": re.compile(r"^.* pf:  .*$", re.M)}

    def printed(self, b, keys, since):
        return len(self.RECORD[keys].findall(b.output, since))

    def wait_printed(self, b, keys, since, n, timeout=20):
        deadline = time.monotonic() + timeout
        while self.printed(b, keys, since) < n:
            if time.monotonic() > deadline:
                raise AssertionError(f"not {n} records printed; output was:\n{b.output[since:]}")
            time.sleep(0.05)

    def start(self, b, s, keys):
        """Logging switched on by keys, the system let go: the output's
        length before the first record, after which the system waits."""
        status = s.run(keys)
        self.assertIn(" logging enabled", status)
        self.assertNotIn("tracebuffer", status)
        since = len(b.output)
        b.send("g")
        self.wait_printed(b, keys, since, 1)
        return since

    def step(self, b, keys, since):
        """One key per record: each gives exactly one more, then the system waits."""
        for n in range(2, 6):
            time.sleep(0.5)
            self.assertEqual(self.printed(b, keys, since), n - 1, b.output[since:])
            b.send(" ")
            self.wait_printed(b, keys, since, n)

    def test_i_enters_the_debugger_and_logging_off_lets_the_system_run(self):
        for keys, off in (("I+", "I-"), ("P+", "P-")):
            with self.subTest(keys=keys), release_system("hello_c") as b:
                s = Session(b)
                s.prompt()
                since = self.start(b, s, keys)
                self.step(b, keys, since)
                b.send("i")
                self.assertIn(": LOG\n", s.prompt())
                s.run(off)
                b.send("g")
                b.wait_for("KIV: task ", timeout=60, start=since)
                b.exit_code_within(0)

    def test_caret_shuts_the_system_down(self):
        for keys in ("I+", "P+"):
            with self.subTest(keys=keys), release_system("hello_c") as b:
                s = Session(b)
                s.prompt()
                since = self.start(b, s, keys)
                b.send("^")
                b.wait_for(EXIT_PROMPT, start=since)
                self.assertNotIn("KIV: task ", b.output[since:])
                b.send("\r")
                b.wait_exit()


if __name__ == "__main__":
    run_tests()
