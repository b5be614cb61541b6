"""Boots kiv with its command line "rom/kiv --init=rom/hello a 'b c'" and
the first program in the loader's place as "rom/vorq": kiv starts it in a
new task and serves its faults; the program prints what it was started
with and what its memory holds, and exits with 3 through its parent.
A boot with the loader's debug bit prints the program headers and one
that writes the program's read-only data the region map's refusal; files
that lie in rom/vorq's place end in kiv's fatal report."""

import os
import re
import struct
import tempfile
import unittest

import board
from board import run_tests
from test_kiv import boot_kiv

COMMAND_LINE = "rom/kiv --init=rom/hello a 'b c'"
NAMES = ["icu", "kip", "kmon", "log", "mem", "rom", "rwfs", "varda0"]
PHDR = struct.Struct("<8I")


def first_program():
    return os.path.join(board.build_dir, "first_program.elf")


def program_headers(image):
    phoff, = struct.unpack_from("<I", image, 28)
    phnum, = struct.unpack_from("<H", image, 44)
    return [list(PHDR.unpack_from(image, phoff + 32 * i)) for i in range(phnum)]


def with_headers(image, headers):
    out = bytearray(image)
    phoff, = struct.unpack_from("<I", image, 28)
    for i, h in enumerate(headers):
        PHDR.pack_into(out, phoff + 32 * i, *h)
    return bytes(out)


def boot_with(cmdline, vorq=None, files=()):
    """Boots kiv with the first program (or the file vorq) as rom/vorq and
    the files (name, bytes) in rom; answers what it printed."""
    work_dir = tempfile.mkdtemp(prefix="q7first-")
    modules = [f"{vorq or first_program()}:rom/vorq"]
    for name, data in files:
        path = os.path.join(work_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        modules.append(f"{path}:rom/{name}")
    out, _ = boot_kiv(root_cmdline=cmdline, module=modules)
    return out


class Start(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot_with(COMMAND_LINE, files=[("hello.txt", b"h" * 0x20)])

    def stand_in(self, prefix):
        m = re.search(rf"^stand-in: {re.escape(prefix)}(.*)$", self.out, re.M)
        self.assertIsNotNone(m, f"no line 'stand-in: {prefix}':\n{self.out}")
        return m.group(1)

    def test_kiv_starts_the_loader_with_the_init_programs_arguments(self):
        at = self.out.index("KIV: Starting: rom/hello a 'b c'\n")
        self.assertLess(at, self.out.index("KIV: loading 'rom/hello'\n"))
        self.assertNotIn("KIV[ldr]", self.out)
        self.assertEqual(self.stand_in("argc "), "3 at an 8-aligned word yes")
        self.assertEqual([self.stand_in(f"argv[{i}] ") for i in range(3)], ["'rom/hello'", "'a'", "'b c'"])
        self.assertEqual(self.stand_in("envp[0] "), "0")

    def test_the_environment_and_the_named_capabilities(self):
        self.assertEqual(self.stand_in("env "), "13000 10000 11000 5000 3000 2000 7000 fffff800 "
                                                "fffff800 1d b3000310 b3000200")
        caps = re.findall(r"^stand-in: cap ([0-9a-f]+) 0 (\S+)$", self.out, re.M)
        expected, slot = [], 0x16000
        for name in NAMES:
            if name == "kmon":
                expected.append(("a000", name))
            else:
                expected.append((f"{slot:x}", name))
                slot += 0x1000
        # The table runs from its lowest entry: the names descend.
        self.assertEqual(caps, list(reversed(expected)))

    def test_the_aux_vector_and_record(self):
        self.assertEqual(self.stand_in("aux "), "5 4 3 14 13 12 11 6 16 240 242 241")
        self.assertEqual(self.stand_in("aux record "),
                         "binary argv[0] kip_ds 14000 debug 2 flags 0 base ffffffff")
        self.assertEqual(self.stand_in("page size "), "4096, kip affff000")
        self.assertEqual(self.stand_in("thread-local "), "7, d8 kept by longjmp yes")

    def test_the_region_map_serves_text_data_bss_and_stack(self):
        # Data written is the program's copy: the module keeps its bytes.
        self.assertEqual(self.stand_in("data written "), "12345678, the file still has 5a5a5a5a")
        self.assertEqual(self.stand_in("bss zero "), "yes, fresh stack page zero yes")

    def test_queries_and_dataspaces_as_the_first_client(self):
        self.assertEqual(self.stand_in("register "), "0, query rom/hello.txt 20 rest 'hello.txt' then 0, "
                                                     "rom/missing 20 then -2")
        self.assertEqual(self.stand_in("file info "),
                         "0 size 20 flags 105, read map 0 'hhhh', through the read-only capability: "
                         "write map -1, clear -13, copy-in -13")
        self.assertEqual(self.stand_in("own dataspace "),
                         "0, copy-in 0 'hhhhhhhh', map 0 'h', clear 0 and it reads 0")

    def test_what_the_allocator_makes_and_the_own_region_map(self):
        self.assertEqual(self.stand_in("quota limit "), "ffffffff")
        self.assertEqual(self.stand_in("create log "), "0, region map 0, child allocator of 8 KiB 0: "
                                                       "a page 0, the next -12")
        self.assertRegex(self.out, r"\n(?:\x1b\[32m)?app     [:|] hello from app")
        self.assertRegex(self.stand_in("attach "), r"^0 at ([0-9a-f]+), touched abcd, get_info 0 "
                                                   r"'scratch', get_regions from it \d+ first \1, detach 0$")
        self.assertEqual(self.stand_in("parent: "), "two words -1001, signal 9 0")

    def test_an_object_dies_with_its_last_capability(self):
        self.assertEqual(self.stand_in("name space "),
                         "0 charged yes, after its capability went the quota is back yes")

    def test_it_exits_with_3_through_its_parent(self):
        self.assertRegex(self.out, r"\nKIV: task [0-9a-f]+ exited with 3\n")
        self.assertLess(self.out.index("stand-in: exiting with 3"), self.out.index(" exited with 3\n"))
        self.assertNotIn("KIV: is terminating", self.out)


class LoaderDebugAndReadOnlyData(unittest.TestCase):
    def test_the_program_headers_and_a_write_to_read_only_data(self):
        out = boot_with("rom/kiv --debug=info,warn,ldr --init=rom/hello rodata")
        self.assertIn("\nKIV[ldr]:   STACK: 80000000 (100000)    KIP: affff000\n"
                      "KIV[ldr]:   PHDRs: type  offset\tpaddr\tvaddr\tfilesz\tmemsz\trights\n", out)
        with open(first_program(), "rb") as f:
            headers = program_headers(f.read())
        names = {1: "LOAD", 7: "TLS", 0x60000014: "Q7_AUX"}
        for t, off, vaddr, paddr, filesz, memsz, flags, _ in headers:
            kind = f"[{names[t]:<12}]" if t in names else f"[{t:12x}]"
            rights = "".join(c if flags & b else "-" for c, b in (("r", 4), ("w", 2), ("x", 1)))
            self.assertIn(f"KIV[ldr]:    {kind} 0x{off:x}\t0x{paddr:x}\t0x{vaddr:x}\t0x{filesz:x}"
                          f"\t0x{memsz:x}\t{rights}\n", out)
        m = re.search(r"^KIV\[rm\]: write page fault in readonly region at 0x([0-9a-f]+) "
                      r"pc=0x([0-9a-f]+)$", out, re.M)
        self.assertIsNotNone(m, out)
        fault, pc = int(m.group(1), 16), int(m.group(2), 16)
        loads = [h for h in headers if h[0] == 1]
        rodata = next(h for h in loads if h[6] == 4)
        text = next(h for h in loads if h[6] & 1)
        self.assertEqual(fault & 2, 2)
        self.assertTrue(rodata[2] <= fault < rodata[2] + rodata[5], hex(fault))
        self.assertTrue(text[2] <= pc < text[2] + text[5], hex(pc))
        self.assertNotIn("stand-in: wrote read-only data", out)


def lying_files():
    """(what, file bytes, the text of kiv's report) for files that lie."""
    with open(first_program(), "rb") as f:
        good = f.read()
    h = program_headers(good)
    load = next(i for i, p in enumerate(h) if p[0] == 1)
    aux = next(i for i, p in enumerate(h) if p[0] == 0x60000014)

    def headers_with(i, **fields):
        hs = [list(p) for p in h]
        for name, value in fields.items():
            hs[i]["type offset vaddr paddr filesz memsz flags align".split().index(name)] = value
        return with_headers(good, hs)

    def at(offset, fmt, *values):
        out = bytearray(good)
        struct.pack_into(fmt, out, offset, *values)
        return bytes(out)

    aux_at = h[aux][1]
    rodata = next(i for i, p in enumerate(h) if p[0] == 1 and p[6] == 4)
    # The padding behind the text is the file's own: a path goes there.
    text = h[load]
    padding = text[1] + text[4] + 0x10

    def interp(path):
        out = bytearray(with_headers(good, [[3, padding, 0, 0, len(path), len(path), 4, 1]
                                            if p[0] == 7 else p for p in h]))
        out[padding:padding + len(path)] = path
        return bytes(out)
    return [
        ("a truncated header", good[:40], "not an ELF binary"),
        ("program headers of 40 bytes", at(42, "<H", 40), "malformed elf file"),
        ("program headers past the file", at(28, "<I", len(good) - 16), "malformed elf file"),
        ("a segment past the file", headers_with(load, filesz=len(good) + 0x1000,
                                                 memsz=len(good) + 0x1000), "malformed elf file"),
        ("more file than memory", headers_with(load, memsz=h[load][4] - 0x100), "malformed elf file"),
        ("a segment wrapping the address space", headers_with(load, paddr=0xfffff000, vaddr=0xfffff000,
                                                              memsz=0x3000), "malformed elf file"),
        ("overlapping loaded segments", headers_with(rodata, paddr=h[load][3] + 0x1000,
                                                     vaddr=h[load][3] + 0x1000), "malformed elf file"),
        ("an aux record of 4 bytes", at(aux_at + 4, "<I", 4), "malformed elf file"),
        ("an aux record past the segment", at(aux_at + 4, "<I", 16), "malformed elf file"),
        ("a stack of 2 KiB", at(aux_at, "<3I", 2, 12, 0x800), "malformed elf file"),
        ("a stack of 6 KiB", at(aux_at, "<3I", 2, 12, 0x1800), "malformed elf file"),
        ("a stack wrapping the address space", at(aux_at, "<3I", 3, 12, 0xfff80000),
         "malformed elf file"),
        ("an interpreter path without its end", interp(b"x" * 16), "malformed elf file"),
        ("an interpreter path of 200 bytes", interp(b"x" * 200 + b"\0"), "malformed elf file"),
    ]


class BadStarts(unittest.TestCase):
    def test_arguments_beyond_the_stacks_top_page_are_refused(self):
        out = boot_with("rom/kiv --init=rom/hello " + " ".join(["x" * 99] * 40))
        self.assertIn("FATAL exception in KIV:\n", out)
        self.assertIn("Argument out of range: start record beyond the stack's top page", out)
        self.assertNotIn("stand-in:", out)

    def test_lying_files_end_in_kivs_fatal_report(self):
        for what, data, text in lying_files():
            with self.subTest(what):
                with tempfile.NamedTemporaryFile(suffix=".elf") as f:
                    f.write(data)
                    f.flush()
                    out = boot_with("rom/kiv", vorq=f.name)
                self.assertIn("FATAL exception in KIV:\n", out)
                self.assertRegex(out, rf"Exception: Invalid argument: {text}\b")
                self.assertIn("KIV: is terminating with 127", out)
                self.assertNotIn("stand-in:", out)


if __name__ == "__main__":
    run_tests()
