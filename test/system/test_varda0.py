"""Boots the release image, whose root pager is varda0, on boards of 128 MiB,
512 MiB and 1 GiB: varda0's start-up texts, and resource dumps that show
exactly the memory the KIP's descriptors describe. The descriptors are read
from the board's memory through QEMU's monitor and imported by a model of
varda0's table here."""

import os
import re
import socket
import time
import unittest

import board
from board import Board, run_tests

HELLO = re.compile(r"\nVARDA0: Hello!\n  KIP @ ([0-9a-f]+)\n  allocated 4KB for maintenance structures\n")
DUMP = re.compile(r"VARDA0: Dump of all resource maps\nRAM:-{24}\n((?:\[.*\]\n)*)IOMEM:-{22}\n"
                  r"((?:\[.*\]\n)*)")
KIP_MEM_INFO = 0x54
VARDA0_REQUESTS = 44   # the stand-in root task's scenario of requests to varda0
PAGE = 0x1000
TOP = 1 << 32


class Monitor:
    """QEMU's human monitor on a socket: physical memory by words."""

    def __init__(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                self._s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self._s.connect(path)
                break
            except OSError:
                self._s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self._until_prompt()

    def _until_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self._s.recv(65536)
            if not chunk:
                raise AssertionError("the monitor went away: " + data.decode(errors="replace"))
            data += chunk
        return data.decode(errors="replace")

    def words(self, addr, count):
        self._s.sendall(f"xp /{count}wx {addr:#x}\n".encode())
        text = self._until_prompt()
        words = []
        for line in re.findall(r"^[0-9a-f]{16}:((?: 0x[0-9a-f]{8})+)", text, re.M):
            words += [int(w, 16) for w in line.split()]
        if len(words) != count:
            raise AssertionError(f"read {len(words)} of {count} words at {addr:#x}: {text!r}")
        return words

    def close(self):
        self._s.close()


class Map:
    """A root-pager map as disjoint [start, end] regions with owner and
    rights, neighbours of the same owner and rights merged; owner 2 is the
    root pager's own mark and leaves the map."""

    def __init__(self):
        self.regions = []

    def put(self, start, end, owner, rights):
        kept = []
        for s, e, o, r in self.regions:
            if e < start or s > end:
                kept.append((s, e, o, r))
                continue
            if s < start:
                kept.append((s, start - 1, o, r))
            if e > end:
                kept.append((end + 1, e, o, r))
        if owner != 2:
            kept.append((start, end, owner, rights))
        kept.sort()
        merged = []
        for reg in kept:
            if merged and merged[-1][1] + 1 == reg[0] and merged[-1][2:] == reg[2:]:
                merged[-1] = (merged[-1][0], reg[1]) + reg[2:]
            else:
                merged.append(reg)
        self.regions = merged

    def add(self, start, end, owner, rights):
        """Everything the range overlaps is absorbed."""
        for s, e, _, _ in self.regions:
            if not (e < start or s > end):
                start, end = min(start, s), max(end, e)
        self.put(start, end, owner, rights)

    def dump(self):
        letters = lambda r: "".join(c if r & b else "-" for c, b in (("R", 4), ("W", 2), ("X", 1)))
        return "".join(f"[{o}:{letters(r)}:{s:x};{e:x}]\n" for s, e, o, r in self.regions)


def import_descriptors(descs):
    """varda0's table: the maps the descriptors make."""
    ram, io = Map(), Map()
    io.add(0, TOP - 1, 0, 6)
    for w0, w1 in descs:
        if w0 & (1 << 9):
            continue
        kind, sub = w0 & 0xF, (w0 >> 4) & 0xF
        start, end = w0 & ~0x3FF, w1 | 0x3FF
        out_start, out_end = start & ~(PAGE - 1), end | (PAGE - 1)
        if kind == 1:
            s, e = (start + PAGE - 1) & ~(PAGE - 1), ((end + 1) & ~(PAGE - 1)) - 1
            if s < e:
                ram.add(s, e, 0, 7)
                io.put(s, e, 2, 7)
        elif kind in (2, 3):
            io.put(out_start, out_end, 2, 7)
            ram.put(out_start, out_end, 2, 7)
        elif kind in (4, 13, 15):
            io.add(out_start, out_end, 0, 6)
            ram.put(out_start, out_end, 2, 7)
        elif kind == 14:
            io.put(out_start, out_end, 2, 7)
            ram.put(out_start, out_end, 4, sub)
    return ram.dump(), io.dump()


def boot_release(memory):
    """The release image with a monitor socket; answers the board and the
    monitor's socket path."""
    work_dir = __import__("tempfile").mkdtemp(prefix="q7board-")
    mon = os.path.join(work_dir, "monitor.sock")
    extra = ["-chardev", f"socket,id=mon0,path={mon},server=on,wait=off",
             "-mon", "chardev=mon0,mode=readline"]
    b = Board(board.built_image(), memory=memory, extra=extra,
              work_dir=work_dir)
    return b, mon


class Varda0Boot(unittest.TestCase):
    def test_dumps_match_the_kips_descriptors(self):
        for memory, ram_end in (("128M", 0x87FFFFFF), ("512M", 0x9FFFFFFF), ("1G", 0xBFFFFFFF)):
            with self.subTest(memory=memory):
                b, mon_path = boot_release(memory)
                with b:
                    b.wait_for(f"[0:RW-:{ram_end + 1:x};ffffffff]\n")
                    out = b.output
                    hello = HELLO.search(out)
                    self.assertIsNotNone(hello, out)
                    kip = int(hello.group(1), 16)
                    mon = Monitor(mon_path)
                    try:
                        info = mon.words(kip + KIP_MEM_INFO, 1)[0]
                        count, offset = info & 0xFFFF, info >> 16
                        words = mon.words(kip + offset, 2 * count)
                    finally:
                        mon.close()
                    # The root pager waits for requests: the board stays on.
                    self.assertIsNone(b.exit_code_within(0.2), out)
                descs = list(zip(words[0::2], words[1::2]))
                ram, io = import_descriptors(descs)
                dump = DUMP.search(out)
                self.assertIsNotNone(dump, out)
                self.assertEqual(dump.group(1), ram, out)
                self.assertEqual(dump.group(2), io, out)
                # The board's RAM, less the images and the kernel's memory,
                # and no device range in the RAM map.
                regions = re.findall(r"\[0:RWX:([0-9a-f]+);([0-9a-f]+)\]", ram)
                self.assertTrue(regions, out)
                self.assertGreaterEqual(int(regions[0][0], 16), 0x80000000, out)
                self.assertLess(int(regions[-1][1], 16), ram_end, out)
                self.assertIn(f"[0:RW-:{ram_end + 1:x};ffffffff]\n", io, out)
                # The kernel's own devices are no I/O memory for anybody:
                # the interrupt controller, the watchdog and the console UART.
                self.assertIn("[0:RW-:0;9fffff]\n[0:RW-:a08000;201ffff]\n[0:RW-:2024000;20bbfff]\n"
                              "[0:RW-:20c0000;7fffffff]\n", io, out)
                self.assertNotIn("VARDA0: Out of memory", out)


class RootTaskOnVarda0(unittest.TestCase):
    def test_the_root_tasks_pages_come_from_varda0_through_its_pager_gate(self):
        # The test kernel, for the stand-in root task's debug channel.
        pager = os.path.join(board.build_dir, "varda0.elf")
        root = os.path.join(board.build_dir, "stand_in_root_task.elf")
        with board.boot_test_image(memory="128M", varda0=pager, root=root) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            out = b.output
        self.assertIn("root task: done\n", out)
        # Its image is a boot module of the root task (owner 4, every right)
        # between the reserved images and the free RAM.
        self.assertRegex(out, r"RAM:-{24}\n\[0:RWX:80000000;80000fff\]\n\[4:RWX:80600000;8060[0-9a-f]fff\]\n"
                              r"\[0:RWX:8060[0-9a-f]000;873fffff\]\nIOMEM")
        self.assertIn("root task: entry\nroot task: fresh page kept=1\n", out)
        self.assertNotIn("VARDA0: could not set scheduling priority", out)


    def test_the_root_task_gets_blocks_and_io_memory_and_the_refusals(self):
        pager = os.path.join(board.build_dir, "varda0.elf")
        root = os.path.join(board.build_dir, "stand_in_root_task.elf")
        with board.boot_test_image(memory="128M", varda0=pager, root=root,
                                   test_scenario=VARDA0_REQUESTS) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            out = b.output
        self.assertIn("root task: done\n", out)
        blocks = {}
        for order in (12, 16, 21):
            m = re.search(rf"^root task: varda0 order {order} tag=00000040 block=([0-9a-f]+) kept=1$",
                          out, re.M)
            self.assertIsNotNone(m, out)
            blocks[order] = int(m.group(1), 16)
            self.assertEqual(blocks[order] % (1 << order), 0, out)
        # The device's status register, read through the uncached mapping.
        self.assertRegex(out, r"\nroot task: varda0 io tag=00000040 item=[0-9a-f]+ uts=00000060\n")
        for what, code in (("taken", -12), ("outside-ram", -12), ("bad-order", -22), ("label", -39),
                           ("opcode", -38)):
            self.assertIn(f"\nroot task: varda0 refuses {what} tag={(code & 0xFFFF) << 16:08x}\n", out)
        self.assertRegex(out, r"\nroot task: varda0 kip tag=00000040 ")
        # A gate of its own, whose block varda0 counts to the gate's owner 12.
        gate = re.search(r"^root task: varda0 gate tag=00000040 block tag=00000040 block=([0-9a-f]+)$",
                         out, re.M)
        self.assertIsNotNone(gate, out)
        self.assertIn("\nroot task: varda0 dump tag=00000000\n", out)
        # varda0's dump on request: every block is the root task's now.
        dump = DUMP.search(out[out.index("VARDA0: Memory usage"):])
        self.assertIsNotNone(dump, out)
        owned = [(int(a, 16), int(e, 16))
                 for a, e in re.findall(r"\[4:RWX:([0-9a-f]+);([0-9a-f]+)\]", dump.group(1))]
        for order, block in blocks.items():
            self.assertTrue(any(a <= block and block + (1 << order) - 1 <= e for a, e in owned), out)
        self.assertIn(f"[12:RWX:{gate.group(1)};{int(gate.group(1), 16) + 0xfff:x}]\n", dump.group(1), out)


if __name__ == "__main__":
    run_tests()
