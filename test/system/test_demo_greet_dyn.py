"""The dynamically linked example: the release image ends in demo_greet_dyn's
greeting once a second, loaded through the dynamic loader libld-q7.so.1
(libc.so, also rom/libc.so.1) with exrt.so, all read and mapped through the
program's file layer. The throwing variant reports the uncaught error
through exrt.so's terminate handler and ends as abort does; libraries that
are missing or cut end the program with the dynamic loader's message."""

import os
import re
import struct
import subprocess
import tempfile
import time
import unittest

import board
from board import run_tests
from test_kiv import boot_kiv

GREETING = "Hi World! (shared)\n"
EXIT = re.compile(r"^KIV: task [0-9a-f]+ exited with (\d+)$", re.M)
HWCAP_VFP = 0x40
HWCAP_VFPV3 = 0x2000
THROWER = "demo_greet_dyn_throw"


def build_file(name):
    return os.path.join(board.build_dir, name)


def stripped(path, work_dir):
    out = os.path.join(work_dir, os.path.basename(path) + ".stripped")
    subprocess.run(["arm-linux-gnueabihf-strip", "-o", out, path], check=True)
    return out


def load_span_end(path):
    """Where the last loadable segment of an ELF file ends in memory."""
    with open(path, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<I", data, 28)
    count, = struct.unpack_from("<H", data, 44)
    ends = []
    for i in range(count):
        kind, _, vaddr, _, _, memsz, _, _ = struct.unpack_from("<8I", data, phoff + 32 * i)
        if kind == 1:
            ends.append(vaddr + memsz)
    return max(ends)


def boot_thrower(exrt=None, program=None, libc=None):
    """Boots kiv with the loader, the throwing variant and its libraries in
    rom (None: the build's; "" leaves the library out); answers the output
    and the exit statuses kiv reported."""
    libc = libc or build_file("libc.so.1")
    modules = [f"{build_file('vorq.elf')}:rom/vorq",
               f"{program or build_file(THROWER + '.elf')}:rom/{THROWER}",
               f"{libc}:rom/libld-q7.so.1", f"{libc}:rom/libc.so.1"]
    if exrt != "":
        modules.append(f"{exrt or build_file('exrt/exrt.so')}:rom/exrt.so")
    out, _ = boot_kiv(root_cmdline=f"rom/kiv --init=rom/{THROWER}", module=modules)
    return out, [int(c) for c in EXIT.findall(out)]


class Release_image(unittest.TestCase):
    def test_the_greeting_comes_once_a_second_after_the_root_tasks_lines(self):
        with board.Board(board.built_image()) as b:
            b.wait_for("KIV: loading 'rom/demo_greet_dyn'\n", timeout=60)
            first = b.wait_for(GREETING, timeout=30)
            first_seen = time.monotonic()
            b.wait_for(GREETING * 2, timeout=10)
            second_seen = time.monotonic()
            b.wait_for(GREETING * 3, timeout=10)
            out = b.output
            self.assertIsNone(b.exit_code_within(0), out)
        self.assertGreater(first.index(GREETING), first.index("IOMEM:----"))
        self.assertGreater(first.index(GREETING), first.index("KIV: cmdline: "))
        self.assertGreaterEqual(second_seen - first_seen, 0.5, out)
        self.assertNotIn("exited with", out)


class Throwing_variant(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Stripped libraries: exrt.so's load span then reaches past the end
        # of its file, which the dynamic loader maps in one piece first.
        cls.work_dir = tempfile.mkdtemp(prefix="q7dyn-")
        cls.exrt = stripped(build_file("exrt/exrt.so"), cls.work_dir)
        cls.out, cls.exits = boot_thrower(exrt=cls.exrt,
                                          libc=stripped(build_file("libc.so.1"), cls.work_dir))

    def test_the_stripped_library_is_mapped_past_its_end(self):
        self.assertGreater(load_span_end(self.exrt) + 0xfff & ~0xfff,
                           os.path.getsize(self.exrt) + 0xfff & ~0xfff)
        self.assertNotIn("Error loading shared library", self.out)

    def test_the_program_has_its_program_header_size_and_the_vfp_bits(self):
        aux = re.search(r"^demo_greet_dyn_throw: AT_PHENT (\d+) AT_HWCAP 0x([0-9a-f]+)$", self.out,
                        re.M)
        self.assertIsNotNone(aux, self.out)
        self.assertEqual(int(aux.group(1)), 32)
        hwcap = int(aux.group(2), 16)
        self.assertEqual(hwcap & (HWCAP_VFP | HWCAP_VFPV3), HWCAP_VFP | HWCAP_VFPV3)

    def test_the_uncaught_error_is_reported_and_ends_as_abort_does(self):
        report = re.search(r"^terminate called from 0x[0-9a-f]+ after throwing an instance of "
                           r"'N2Q713Runtime_errorE'\n  what: Insufficient memory: x\n", self.out,
                           re.M)
        self.assertIsNotNone(report, self.out)
        self.assertEqual(self.exits, [134], self.out)


class Bad_libraries(unittest.TestCase):
    def test_a_missing_library_ends_the_program_with_the_loaders_message(self):
        out, exits = boot_thrower(exrt="")
        self.assertIn("Error loading shared library exrt.so: No such file or directory "
                      f"(needed by rom/{THROWER})\n", out)
        self.assertEqual(exits, [127], out)
        self.assertNotIn("demo_greet_dyn_throw: AT_PHENT", out)

    def test_a_cut_library_ends_the_program_with_the_loaders_message(self):
        work_dir = tempfile.mkdtemp(prefix="q7dyn-")
        with open(stripped(build_file("exrt/exrt.so"), work_dir), "rb") as f:
            whole = f.read()
        cut = os.path.join(work_dir, "exrt.so")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        out, exits = boot_thrower(exrt=cut)
        self.assertIn("Error loading shared library exrt.so: ", out)
        self.assertEqual(exits, [127], out)

    def test_an_aux_record_shorter_than_8_bytes_is_refused_by_the_loader(self):
        work_dir = tempfile.mkdtemp(prefix="q7dyn-")
        with open(build_file(THROWER + ".elf"), "rb") as f:
            data = bytearray(f.read())
        phoff, = struct.unpack_from("<I", data, 28)
        for i in range(struct.unpack_from("<H", data, 44)[0]):
            kind, offset = struct.unpack_from("<2I", data, phoff + 32 * i)
            if kind == 0x60000014:
                struct.pack_into("<I", data, offset + 4, 4)
        program = os.path.join(work_dir, THROWER)
        with open(program, "wb") as f:
            f.write(data)
        out, exits = boot_thrower(program=program)
        self.assertIn(f"Could not load binary 'rom/{THROWER}'.\n", out)
        self.assertEqual(exits, [1], out)


if __name__ == "__main__":
    run_tests()
