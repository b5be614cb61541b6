"""Boots kiv with the real loader as "rom/vorq" and the loader's test
programs in rom: the loader copies kiv's map of its task, loads the init
program (static C and C++, one under an interpreter, a position-independent
one), serves its faults and starts it; loads that fail end the task with
the loader's report, never the system."""

import os
import re
import struct
import tempfile
import unittest

import board
from board import run_tests
from test_kiv import boot_kiv

PROGRAMS = ["hello_c", "hello_cxx", "interp_hello", "test_interp", "pie_program", "signals",
            "threads", "thread_limits"]
EXIT = re.compile(r"^KIV: task [0-9a-f]+ exited with (\d+)$", re.M)


def boot(cmdline, files=()):
    """Boots kiv with the loader and the test programs (and the files
    (name, bytes)) in rom; answers what it printed."""
    build = board.build_dir
    modules = [f"{os.path.join(build, 'vorq.elf')}:rom/vorq"]
    modules += [f"{os.path.join(build, p + '.elf')}:rom/{p}" for p in PROGRAMS]
    work_dir = tempfile.mkdtemp(prefix="q7vorq-")
    for name, data in files:
        path = os.path.join(work_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        modules.append(f"{path}:rom/{name}")
    out, _ = boot_kiv(root_cmdline=cmdline, module=modules)
    return out


def exits(out):
    return [int(c) for c in EXIT.findall(out)]


class Static_c(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot("rom/kiv --vorq-dbg=boot --init=rom/hello_c x")

    def test_the_loader_says_each_step(self):
        steps = ["vorq_rilo: adding regions from remote region mapper\n",
                 "vorq_rilo: load binary 'rom/hello_c'\n", "vorq_rilo: Start server loop\n"]
        at = [self.out.find(s) for s in steps]
        self.assertNotIn(-1, at, self.out)
        self.assertEqual(at, sorted(at))

    def test_the_program_runs_on_the_served_memory_and_exits_with_3(self):
        for line in ["hello_c: argv[0] 'rom/hello_c'", "hello_c: argv[1] 'x'",
                     "hello_c: bss pages 256", "hello_c: stack pages 16", "hello_c: t = 7",
                     "hello_c: rom/hello_c is an ELF file"]:
            self.assertIn(line + "\n", self.out)
        self.assertEqual(exits(self.out), [3], self.out)


class Static_cxx(unittest.TestCase):
    def test_an_error_through_a_destructor_is_caught(self):
        out = boot("rom/kiv --init=rom/hello_cxx")
        self.assertIn("hello_cxx: guard left\n", out)
        self.assertIn("hello_cxx: runtime error typeid\n", out)
        self.assertIn("Invalid argument\n", out)
        self.assertIn("hello_cxx: read 100\n", out)
        self.assertEqual(exits(out), [], out)


class Faults(unittest.TestCase):
    def test_faults_are_traced_and_a_write_to_rodata_is_refused(self):
        out = boot("rom/kiv --vorq-dbg=svr,warn --init=rom/hello_c write-rodata")
        self.assertRegex(out, r"vorq_rilo: page fault: [0-9a-f]+ pc=[0-9a-f]+\n")
        self.assertRegex(out, r"vorq_rilo\[svr\]: request: tag=0x[0-9a-f]+ proto=-2 obj=0x[0-9a-f]+\n")
        refused = re.search(r"write page fault in readonly region at 0x([0-9a-f]+) pc=0x([0-9a-f]+)\n",
                            out)
        self.assertIsNotNone(refused, out)
        report = re.search(r"vorq_rilo: FATAL: Fatal signal: Segmentation fault "
                           r"\(si_signo=11, si_code=2\)\n", out)
        self.assertIsNotNone(report, out)
        self.assertLess(refused.start(), report.start())
        self.assertNotIn("hello_c: rodata written", out)
        self.assertEqual(exits(out), [139], out)

    def test_with_every_segment_copied_the_rodata_write_succeeds(self):
        out = boot("rom/kiv --ldr-flags=all_segs_cow --init=rom/hello_c write-rodata")
        self.assertIn("hello_c: rodata written\n", out)
        self.assertEqual(exits(out), [3], out)


class Dynamic(unittest.TestCase):
    def test_the_interpreter_runs_first_and_starts_the_program(self):
        out = boot("rom/kiv --init=rom/interp_hello")
        values = dict(re.findall(r"^test_interp: ([A-Za-z_ ]+?) ?=([0-9a-f]{8})$", out, re.M))
        self.assertEqual(set(values), {"loaded at", "AT_BASE", "AT_ENTRY", "AT_PHDR", "AT_PHNUM"}, out)
        base = int(values["AT_BASE"], 16)
        self.assertGreaterEqual(base, 0x400000)
        self.assertEqual(base % 0x200000, 0)
        # Its entry, and so its code, lies in the area at its bias.
        self.assertEqual(int(values["loaded at"], 16) & ~0xfff, base)
        self.assertTrue(0x10000 <= int(values["AT_ENTRY"], 16) < 0x100000)
        self.assertTrue(0x10000 <= int(values["AT_PHDR"], 16) < 0x100000)
        self.assertGreater(int(values["AT_PHNUM"], 16), 2)
        self.assertLess(out.index("test_interp: AT_PHNUM"), out.index("hello_c: argv[0]"))
        self.assertEqual(exits(out), [3], out)

    def test_a_position_independent_program_lands_from_0x200000(self):
        out = boot("rom/kiv --init=rom/pie_program")
        at = re.search(r"^pie_program: loaded at =([0-9a-f]{8})$", out, re.M)
        self.assertIsNotNone(at, out)
        self.assertGreaterEqual(int(at.group(1), 16), 0x200000)
        self.assertLess(int(at.group(1), 16), 0x400000)
        self.assertEqual(exits(out), [4], out)


class Failures(unittest.TestCase):
    def test_a_file_that_is_no_program_ends_the_task_with_1(self):
        out = boot("rom/kiv --init=rom/hello.txt", files=[("hello.txt", b"h" * 0x20)])
        self.assertIn("Could not load binary 'rom/hello.txt'.\n", out)
        self.assertEqual(exits(out), [1], out)

    def test_programs_that_lie_end_their_task_with_1(self):
        with open(os.path.join(board.build_dir, "hello_c.elf"), "rb") as f:
            good = f.read()
        phoff, = struct.unpack_from("<I", good, 28)
        over_loader = bytearray(good)
        # The data segment moved onto the loader's own image.
        for i in range(struct.unpack_from("<H", good, 44)[0]):
            at = phoff + 32 * i
            kind, offset, vaddr, paddr, filesz, memsz, flags, align = struct.unpack_from("<8I", good, at)
            if kind == 1 and flags & 2:
                struct.pack_into("<2I", over_loader, at + 8, 0xb0001000 | (offset & 0xfff),
                                 0xb0001000 | (offset & 0xfff))
        wide_entries = bytearray(good)
        struct.pack_into("<H", wide_entries, 42, 48)
        for name, data in (("over_loader", bytes(over_loader)), ("wide_entries", bytes(wide_entries))):
            with self.subTest(name=name):
                out = boot(f"rom/kiv --init=rom/{name}", files=[(name, data)])
                self.assertIn(f"Could not load binary 'rom/{name}'.\n", out)
                self.assertEqual(exits(out), [1], out)

    def test_a_path_with_an_empty_component_is_refused_at_once(self):
        out = boot("rom/kiv --init=/rom//hello_c")
        self.assertIn("  what: No such object found: /rom//hello_c\n", out)
        self.assertEqual(exits(out), [134], out)

    def test_a_missing_program_reaches_the_terminate_handler(self):
        out = boot("rom/kiv --init=rom/missing")
        lines = [re.search(r"terminate called from 0x[0-9a-f]+", out),
                 re.search(r" after throwing an instance of '[^']+'\n", out),
                 re.search(r"  what: No such object found: rom/missing\n", out)]
        self.assertNotIn(None, lines, out)
        self.assertEqual(exits(out), [134], out)


if __name__ == "__main__":
    run_tests()
