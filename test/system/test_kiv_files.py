"""Boots kiv with file modules: every module becomes a file in "rom" or,
with the argument ":rw", in "rwfs", printed with its memory and its
dataspace's capability; with "--debug=boot" the root name space is
dumped with its entries. Two modules that touch are one run of memory
for the root pager."""

import os
import re
import unittest

from board import line_after, run_tests
from test_kiv import boot_kiv, first_program_module

CAP = r"\[C:([0-9a-f]+)\]"


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = os.environ.get("TMPDIR", "/tmp")
        files = {"hello.txt": b"h" * 5000, "data.bin": b"d" * 100,
                 "first": b"1" * 0x10000, "second": b"2" * 10}
        paths = {}
        for name, data in files.items():
            paths[name] = os.path.join(cls.dir, f"q7kivfiles-{os.getpid()}-{name}")
            with open(paths[name], "wb") as f:
                f.write(data)
        modules = [first_program_module(), f"{paths['hello.txt']}:rom/hello.txt",
                   f"{paths['data.bin']}:rom/data.bin :rw", f"{paths['first']}:rom/first",
                   f"{paths['second']}:rom/second"]
        try:
            cls.out, cls.layout = boot_kiv(root_cmdline="rom/kiv --debug=info,warn,boot", module=modules)
        finally:
            for p in paths.values():
                os.unlink(p)
        cls.files = {m["cmdline"].split()[0].split("/")[-1]: m for m in cls.layout["modules"] if m["kind"] == 0}

    def test_the_name_spaces_and_one_line_per_module(self):
        rom = re.search(r"^KIV: rom name space cap -> " + CAP + r"$", self.out, re.M)
        rwfs = re.search(r"^KIV: rwfs name space cap -> " + CAP + r"$", self.out, re.M)
        self.assertIsNotNone(rom, self.out)
        self.assertIsNotNone(rwfs, self.out)
        caps = set()
        for name, m in self.files.items():
            kind = "   RWFS" if name == "data.bin" else "  ROMFS"
            line = re.search(rf"^{kind}: \[{m['start']:x}-{m['end']:x}\] {CAP} {re.escape(name)}$",
                             self.out, re.M)
            self.assertIsNotNone(line, f"{name}:\n{self.out}")
            caps.add(line.group(1))
        self.assertEqual(len(caps), len(self.files))
        self.assertEqual(self.files["first"]["end"], self.files["second"]["start"])
        self.assertNotIn("left out", self.out)

    def test_the_dump_of_the_root_name_space(self):
        at = self.out.index("KIV: dump of root name space:\n")
        lines = self.out[at:].splitlines()[1:]
        entries = {}
        for line in lines:
            m = re.match(r"^    (\S+) -> " + CAP + r"(?: o=[0-9a-f]+)? f=(\d+)$", line)
            if not m:
                break
            entries[m.group(1)] = int(m.group(3))
        for name in ("icu", "kip", "log", "mem", "rom", "rwfs", "varda0"):
            self.assertIn(name, entries, self.out[at:])
        self.assertEqual(list(entries), sorted(entries))
        self.assertNotIn("iommu", entries)
        self.assertNotIn("arm_smc", entries)
        self.assertEqual(entries["rom"], 2816)
        self.assertEqual(entries["log"], 0x905)
        self.assertEqual(entries["mem"], 0xb0d)
        self.assertRegex(self.out, r"\n    rom -> \[C:[0-9a-f]+\] o=[0-9a-f]+ f=2816\n")
        self.assertNotIn("KIV: is terminating", self.out)


if __name__ == "__main__":
    run_tests()
