"""Drives the debugger's memory views on the release kernel with the root
pager: the physical dump against what the emulator's monitor reads at the
same addresses, an edit that only Return commits, the device and unmapped
cases, the kernel's page tables, the mapping tree of a frame, the dump of
every object's capabilities, and the performance counters."""

import re
import time
import unittest

import board
from board import Board, run_tests
from test_kmon import ReleaseStop, Session, screen
from test_kmon_report import decode

DUMP_STATUS = "e=edit u=disasm D=dump <Space>=mode <CR>=goto addr"
FREE_RAM = 0x9c000000        # root task memory nobody has touched


def monitor_words(b, address, count):
    """The words QEMU's monitor shows at a physical address."""
    out = b.monitor(f"xp /{count}wx {address:#x}")
    words = []
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+: (.*)$", line.strip())
        if m:
            words += [int(w, 16) for w in m.group(1).split()]
    return words[:count]


def dump_row(out, address):
    """The words of the dump's row at address, as numbers (None: unreadable)."""
    m = re.search(rf"^{address:08x} (.*?)$", out, re.M)
    if not m:
        raise AssertionError(f"no row {address:08x} in:\n{out}")
    cells = []
    for cell in m.group(1).split():
        if set(cell) == {"-"}:
            cells.append(None)
        elif cell == "-1":
            cells.append(0xffffffff)
        else:
            cells.append(int(cell, 16))
    return cells


class Memory(ReleaseStop):
    BOARD_OPTIONS = {"monitor": True}

    def dump(self, keys, address, space="physical"):
        """Opens a dump with keys; the screen up to the end of its status row."""
        out = self.view(keys, f"d<{address:08x}> {space}")
        return out + screen(self.s.until(DUMP_STATUS))

    def leave(self):
        self.sync()
        return self.s.run("\x1b")

    def test_physical_words_are_the_ones_the_monitor_reads(self):
        for address in (0x80000000, 0x80002000, 0x1000):
            with self.subTest(address=hex(address)):
                out = self.dump(f"dp{address:08x}", address)
                self.assertEqual(dump_row(out, address), monitor_words(self.b, address, 8))
                self.leave()

    def test_d_writes_the_rows_into_an_archive(self):
        # The KIP's first two rows, as the monitor reads them; then an end
        # below the start, which writes nothing.
        kip = 0x80002000
        self.dump(f"dp{kip:08x}", kip)
        start = len(self.b.raw_output)
        # Eight digits end a number by themselves.
        self.view(f"D{kip:08x}{kip + 0x3c:08x}", DUMP_STATUS)
        rows = screen(decode(self.b.raw_output[start:], self)).splitlines()
        self.assertEqual(len(rows), 2, rows)
        for i, row in enumerate(rows):
            self.assertEqual(dump_row(row, kip + 32 * i), monitor_words(self.b, kip + 32 * i, 8))
        start = len(self.b.raw_output)
        self.view(f"D{kip + 0x20:08x}{kip:08x}", DUMP_STATUS)
        self.assertNotIn(b"begin 644", self.b.raw_output[start:])
        self.leave()

    def test_an_edit_is_written_on_return_only(self):
        before = monitor_words(self.b, FREE_RAM, 1)[0]
        self.dump(f"dp{FREE_RAM:08x}", FREE_RAM)
        out = self.view("e", "<CR>=commit change")
        self.assertIn(f"edit <{FREE_RAM:08x}> = {before:08x}", out)
        self.view("12345678\x1b", DUMP_STATUS)
        self.b.send("r")
        self.assertEqual(monitor_words(self.b, FREE_RAM, 1), [before], "Escape wrote")
        self.view("e", "<CR>=commit change")
        out = self.view("c0ffee42\r", DUMP_STATUS)
        self.assertIn("c0ffee42", out, "the cell shows the new word")
        self.assertEqual(monitor_words(self.b, FREE_RAM, 1), [0xc0ffee42])
        self.leave()
        # The dump reads the new value back as well.
        out = self.dump(f"dp{FREE_RAM:08x}", FREE_RAM)
        self.assertEqual(dump_row(out, FREE_RAM)[0], 0xc0ffee42)
        self.leave()

    def test_unmapped_and_top_addresses(self):
        # The kernel maps nothing at 0xe0000000: a row of dashes.
        out = self.dump("de0000000", 0xe0000000, "kernel")
        self.assertEqual(dump_row(out, 0xe0000000), [None] * 8)
        self.leave()
        # No device answers below RAM: dashes, and the stop goes on.
        out = self.dump("dp7fffffe0", 0x7fffffe0)
        self.assertEqual(dump_row(out, 0x7fffffe0), [None] * 8)
        self.assertNotIn("Trap in KMON", self.b.output)
        self.assertNotIn("No page-fault handler", self.b.output)
        self.leave()
        # The last row of the range ends at the top without wrapping.
        out = self.dump("dfffffffc", 0xfffffffc, "kernel")
        self.assertEqual(len(dump_row(out, 0xffffffe0)), 8)
        self.leave()

    def test_a_task_that_is_no_task(self):
        self.sync()
        out = self.s.run("dt0\r")
        self.assertIn(" invalid task", out)

    def test_the_kernels_page_tables(self):
        status = "<Space>=mode <CR>=goto page/next level"
        out = self.view("p\r", status)
        self.assertIn("p: <level=0> <00000000> task D:", out)
        self.assertRegex(out, r"\n00000000 .{16} .{16} .{16} +[0-9a-f]+-P-")
        # The fourth GiB holds the kernel: a table of 2-MiB entries.
        self.view("lll", "<level=0> <c0000000>")
        out = self.view("\r", status)
        self.assertIn("<level=1> <c0000000>", out)
        self.assertRegex(out, r"\nc0000000 .{16} .{16} .{16} .{16}\n")
        # The kernel image's 2-MiB block, 0x180 entries on.
        self.assertIn("<level=1> <f0000000>", self.view("J" * 4, "<level=1> <f0000000>"))
        self.assertRegex(screen(self.b.output[-4000:]), r"f0000000 +80000-Mw")
        self.assertIn("<level=0> <c0000000>", self.view("\x1b[H", status))
        self.leave()

    def test_the_mapping_tree_of_a_frame(self):
        status = "n=next p=previous N=nextsuper P=prevsuper"
        out = self.view(f"m{FREE_RAM >> 12:05x}", status)
        self.assertIn(f"Phys frame {FREE_RAM:012x}", out)
        self.assertRegex(out, r" mapping tree for 1G-page 000080000000 of task [0-9a-f]+ \{varda0\}\n"
                              r" frame number 0x80000, header at [0-9a-f]{8}, info: lock=0\n")
        # Only the root pager runs on this board: nobody maps the frame on.
        self.assertIn(" mapping tree empty\n", out)
        self.assertIn(f"Phys frame {FREE_RAM + 0x1000:012x}", self.view("n", status))
        self.assertIn(f"Phys frame {FREE_RAM + 0x200000:012x}", self.view("N", status))
        # Another "m" in the view starts another tree; past the last frame
        # comes frame 0.
        self.assertIn("Phys frame 0000fffff000", self.view("mfffff", status))
        self.assertIn("Phys frame 000000000000", self.view("n", status))
        self.leave()

    def test_every_objects_capabilities(self):
        # The body is an archive between the plain marker lines.
        self.sync()
        self.s.run("*")
        start = len(self.b.raw_output)
        out = self.s.run("dumpmapdbobjs mytag\r")
        raw = self.b.raw_output[start:]
        self.s.run("mode\r")
        self.assertIn("\n@@ KernelObjects @< BLOCK\ndump format version number: 0\nuser space tag: mytag", out)
        self.assertIn("\n@@ KernelObjects BLOCK >@\n", out)
        self.assertLess(raw.index(b"user space tag: mytag"), raw.index(b"begin 644 kmon.gz"))
        self.assertLess(raw.index(b"\r\nend\r\n"), raw.index(b"@@ KernelObjects BLOCK >@"))
        self.assertRegex(screen(decode(raw, self)),
                         r"(^|\n)[0-9a-f]+ [0-9a-f]+ \[Task\] .* ref_cnt=\d+\n\t[0-9a-f]{8}\[C:[0-9a-f]+\]: "
                         r"space=D:[0-9a-f]+\w* rights=[0-9a-f]+ flags=[0-9a-f]+ obj=0x[0-9a-f]{8}\n")

    def test_the_performance_counters(self):
        self.sync()
        out = self.s.run("M")
        cycles = re.search(r"Cycle counter: ([0-9a-f]{8}) / +(\d+)\n", out)
        self.assertIsNotNone(cycles, out)
        self.assertEqual(int(cycles.group(1), 16), int(cycles.group(2)))
        counters = re.findall(r"Event counter (\d), type=(\d{3}): ([0-9a-f]{8}) / +(\d+)\n", out)
        self.assertEqual([c[0] for c in counters], [str(n) for n in range(8)], out)
        for n, _, hex_value, dec_value in counters:
            self.assertEqual(int(hex_value, 16), int(dec_value))
        for letter in "lr":
            with self.subTest(letter=letter):
                self.assertIn(" accounting disabled\n", self.s.run("C" + letter))



class MappedTwice(unittest.TestCase):
    """The release image with its root task and program: the first frame
    of the loader's boot module is mapped from the root pager to the root
    task and from there to the program's task."""

    def test_a_frame_mapped_twice(self):
        with Board(board.built_image()) as b:
            s = Session(b)
            out = s.until("KIV: Starting: ")
            frame = int(re.search(r"ROMFS: \[([0-9a-f]+)-[0-9a-f]+\] \[C:[0-9a-f]+\] vorq\n", out).group(1), 16)
            s.until("KIV: loading ")
            time.sleep(1)
            b.send(b"\x1b")
            s.prompt()
            b.send(f"m{frame >> 12:05x}")
            tree = screen(s.until("n=next p=previous N=nextsuper P=prevsuper"))
            b.send(b"\x1b")
            s.prompt()
            b.exit_code_within(0)
        self.assertIn(f" mapping tree for 4K-page {frame:012x} of task ", tree)
        self.assertRegex(tree, rf"\n  1: [0-9a-f]{{8}}  va={frame:012x}  task=[0-9a-f]+ \{{kiv\}}  depth=root\n")
        self.assertRegex(tree, r"\n   2: [0-9a-f]{8}  va=[0-9a-f]{12}  task=[0-9a-f]+ \{\S+\}  depth=1\n")


if __name__ == "__main__":
    run_tests()
