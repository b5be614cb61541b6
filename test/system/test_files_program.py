"""Boots kiv with the loader and the test programs hello_c and hello_cxx
with the module hello.txt, where they use their file layer through the C
library: a boot-module file of 5000 bytes read, sought, stat'ed and
mapped, the listings of "rom" and "/", anonymous mappings and malloc up
to its limit, the calls of a dynamic linker replayed on rom/hello_c, a
fixed mapping over the loader refused, and the standard streams; and the
C++ program's file, owned by an object, which a destructor closes while
an exception passes."""

import os
import re
import struct
import tempfile
import unittest

import board
from board import run_tests
from test_kiv import boot_kiv


def loader_image_start():
    """Where the loader's first loaded segment lies."""
    with open(os.path.join(board.build_dir, "vorq.elf"), "rb") as f:
        elf = f.read()
    phoff, = struct.unpack_from("<I", elf, 28)
    phentsize, phnum = struct.unpack_from("<HH", elf, 42)
    for i in range(phnum):
        kind, _, vaddr = struct.unpack_from("<III", elf, phoff + i * phentsize)
        if kind == 1:
            return vaddr
    raise AssertionError("vorq.elf has no loaded segment")


def boot(program, args):
    build = board.build_dir
    work_dir = tempfile.mkdtemp(prefix="q7files-")
    text = os.path.join(work_dir, "hello.txt")
    with open(text, "wb") as f:
        f.write(bytes((i % 251 for i in range(5000))))
    modules = [f"{os.path.join(build, 'vorq.elf')}:rom/vorq",
               f"{os.path.join(build, program + '.elf')}:rom/{program}",
               f"{text}:rom/hello.txt"]
    out, _ = boot_kiv(root_cmdline=f"rom/kiv --init=rom/{program} {args}", module=modules)
    return out


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot("hello_c", f"loader-at={loader_image_start():x}")

    def line(self, start):
        m = re.search(rf"^hello_c: {re.escape(start)}(.*)$", self.out, re.M)
        self.assertIsNotNone(m, f"no line 'hello_c: {start}':\n{self.out}")
        return m.group(1)

    def test_a_boot_module_file(self):
        self.assertEqual(self.line("freads "), "4096 904 0")
        self.assertEqual(self.line("fstat size "), "5000 mode 100644")
        self.assertEqual(self.line("lseek end "), "5000")
        self.assertEqual(self.line("fionread "), "904")
        self.assertEqual(self.line("write "), "-1 errno 30")
        self.assertEqual(self.line("past the end read "), "0 fionread 0")
        self.assertEqual(self.line("stat missing "), "-1 errno 2")

    def test_the_listings(self):
        rom = self.line("list rom:").split()
        self.assertEqual(sorted(rom), sorted(["hello_c/0", "hello.txt/0", "vorq/0"]))
        root = dict(e.rsplit("/", 1) for e in self.line("list /:").split())
        for name in ["rom", "rwfs"]:
            self.assertEqual(root.get(name), "4", root)
        self.assertEqual(root.get("kip"), "8", root)
        for name in ["icu", "log", "mem", "varda0"]:
            self.assertIn(name, root)

    def test_mappings(self):
        self.assertEqual(self.line("shared map "), "shows the file")
        self.assertEqual(self.line("private map "), "a copy, file unchanged")
        self.assertEqual(self.line("mmap at offset 100 "), "fails errno 22")
        self.assertEqual(self.line("anonymous 33554432 "), "touched, munmap 0")
        self.assertEqual(self.line("anonymous 1048576 "), "touched, munmap 0")
        self.assertEqual(self.line("malloc 8 MiB "), "works")

    def test_malloc_up_to_its_limit_answers_null_and_the_memory_comes_back(self):
        self.assertEqual(self.line("malloc up to NULL "), "took chunks, then works again")
        for broken in ["terminate called", "KIV: is terminating", "vorq_rilo: ERROR"]:
            self.assertNotIn(broken, self.out)

    def test_a_dynamic_linkers_calls_on_a_boot_module(self):
        self.assertEqual(self.line("loader sequence "),
                         "read 52 fstat 0 fixed map inside the area mprotect 0 munmap 0 0 close 0")

    def test_a_fixed_mapping_over_the_loader_is_refused_and_the_loader_serves_on(self):
        self.assertRegex(self.line("fixed map over the loader "), r"^fails errno [1-9]\d*$")

    def test_the_standard_streams(self):
        self.assertIn("hello_c: long " + "l" * 600 + "\n", self.out)
        self.assertEqual(self.line("close 99 "), "-1 errno 9")
        self.assertEqual(self.line("seek stdout "), "-1 errno 29")
        self.assertEqual(self.line("stdout flags "), "2")
        self.assertIn("hello_c: stderr after close(1)\n", self.out)

    def test_the_program_exits_with_3(self):
        self.assertRegex(self.out, r"KIV: task [0-9a-f]+ exited with 3\n")


class Files_cxx(unittest.TestCase):
    def test_a_destructor_closes_the_file_while_an_exception_passes(self):
        out = boot("hello_cxx", "rom/hello.txt")
        self.assertIn("hello_cxx: read 100\n", out)
        self.assertIn("hello_cxx: caught Invalid argument (while the file is open), file closed yes\n", out)
        # The root task says nothing of an exit with 0.
        self.assertNotIn("exited with", out)


if __name__ == "__main__":
    run_tests()
