"""Boots kiv with the loader and programs that use their file layer
through the C library: a boot-module file of 5000 bytes read, sought,
stat'ed and mapped, the listings of "rom" and "/", anonymous mappings and
a large malloc, the standard streams, and the calls of a dynamic linker
replayed on the program's own file; and a C++ program whose file,
owned by an object, a destructor closes while an exception passes."""

import os
import re
import tempfile
import unittest

import board
from board import run_tests
from test_kiv import boot_kiv


def boot(program="files_program"):
    build = board.build_dir
    work_dir = tempfile.mkdtemp(prefix="q7files-")
    text = os.path.join(work_dir, "hello.txt")
    with open(text, "wb") as f:
        f.write(bytes((i % 251 for i in range(5000))))
    modules = [f"{os.path.join(build, 'vorq.elf')}:rom/vorq",
               f"{os.path.join(build, program + '.elf')}:rom/{program}",
               f"{text}:rom/hello.txt"]
    out, _ = boot_kiv(root_cmdline=f"rom/kiv --init=rom/{program}", module=modules)
    return out


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot()

    def line(self, start):
        m = re.search(rf"^files: {re.escape(start)}(.*)$", self.out, re.M)
        self.assertIsNotNone(m, f"no line 'files: {start}':\n{self.out}")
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
        self.assertEqual(sorted(rom), sorted(["files_program/0", "hello.txt/0", "vorq/0"]))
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

    def test_a_dynamic_linkers_calls_on_a_boot_module(self):
        self.assertEqual(self.line("loader sequence "),
                         "read 52 fstat 0 fixed map inside the area mprotect 0 munmap 0 0 close 0")

    def test_the_standard_streams(self):
        self.assertIn("files: long " + "l" * 600 + "\n", self.out)
        self.assertEqual(self.line("close 99 "), "-1 errno 9")
        self.assertEqual(self.line("seek stdout "), "-1 errno 29")
        self.assertEqual(self.line("stdout flags "), "2")
        self.assertIn("files: stderr after close(1)\n", self.out)

    def test_the_program_exits_with_3(self):
        self.assertRegex(self.out, r"KIV: task [0-9a-f]+ exited with 3\n")


class Files_cxx(unittest.TestCase):
    def test_a_destructor_closes_the_file_while_an_exception_passes(self):
        out = boot("files_cxx")
        self.assertIn("files_cxx: read 100\n", out)
        self.assertIn("files_cxx: caught Invalid argument (while the file is open), file closed yes\n", out)
        # The root task says nothing of an exit with 0.
        self.assertNotIn("exited with", out)


if __name__ == "__main__":
    run_tests()
