"""Boots kiv with the services client in the loader's place as "rom/vorq"
and a framebuffer's VBE blocks: the client runs threads through
scheduler proxies (a band of offset 10 and limit 20, and a mask of CPU 0
alone) and which of them preempt its main thread (at the end of its
quantum at the latest) and in which order shows the priorities they got; it maps contiguous memory through a physical DMA
space and a dataspace through a DMA space over a task of its own, whose
pages it maps back out of that task; it reads the framebuffer's words;
and the end of a child allocator's only capability takes all it made
with it. On both boards."""

import os
import re
import unittest

import board
from board import run_tests
from test_kiv_services import boot_kiv

RAM = (0x80000000, 0xa0000000)


def boot_client():
    module = os.path.join(board.build_dir, "kiv_client.elf") + ":rom/vorq"
    return boot_kiv(root_cmdline="rom/kiv", module=[module], vbe="0x50100000:0x80")


class Client(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot_client()

    def line(self, prefix):
        m = re.search(rf"^client: {re.escape(prefix)}(.*)$", self.out, re.M)
        self.assertIsNotNone(m, f"no line 'client: {prefix}':\n{self.out}")
        return m.group(1)

    def test_the_client_runs_to_its_end(self):
        self.assertIn("client: started\n", self.out)
        self.assertIn("client: done\n", self.out)

    def test_the_band_moves_and_caps_the_priorities(self):
        self.assertEqual(self.line("proxies "), "0 0")
        # The main thread at 21: X at 15, Y at 20 (30 capped, not 40) and Z
        # at 15 on CPU 0 (the mask takes CPU 1 away) preempt it not; W, asked
        # for CPU 1 alone, gets an empty set, which the kernel refuses.
        self.assertEqual(self.line("proxy runs "),
                         "own 0 threads 0 x 0 y 0 z 0 w -22, at once x 0 y 0 z 0 w 0")
        # The main thread at 12: Y first, then the two at 15 (5 moved up).
        m = re.fullmatch(r"0, then ran (\w+)", self.line("proxy lower "))
        self.assertIsNotNone(m, self.out)
        self.assertEqual(m.group(1)[0], "Y")
        self.assertEqual(sorted(m.group(1)), ["X", "Y", "Z"])

    def test_the_proxies_answers_and_refusals(self):
        m = re.fullmatch(r"0 map 1 of (\d+) cpus, at 16 -34; icu bind -12 unbind 0 unbind 1 -22; "
                         r"run without a thread -1001", self.line("proxy info "))
        self.assertIsNotNone(m, self.out)
        self.assertGreaterEqual(int(m.group(1)), board.CPUS[board.board_name])
        self.assertEqual(self.line("proxy create "),
                         "above the limit -34, limit not above offset -22, mask text -22")

    def test_a_physical_dma_space(self):
        m = re.fullmatch(r"0 unassociated -22 associate 0 map 0 at ([0-9a-f]+) size 2000 "
                         r"high 0, the next pages 0 at \+2000", self.line("dma physical "))
        self.assertIsNotNone(m, self.out)
        at = int(m.group(1), 16)
        self.assertTrue(RAM[0] <= at < RAM[1] and at % 0x1000 == 0, hex(at))
        self.assertEqual(self.line("dma physical again "),
                         "-17 non-contiguous -22 no bytes -22 past -34 not a dataspace -22 unmap 0 then -2")

    def test_a_dma_space_over_a_task(self):
        self.assertEqual(self.line("dma task: source map "),
                         "0, without a task -22, associate 0 0, map 0 at 100010 size 3000, "
                         "the second space's map 0 at 104000")
        self.assertEqual(self.line("dma task: mapped back "), "0, the bytes match yes")

    def test_the_framebuffers_words(self):
        self.assertEqual(self.line("vesa screen "), "0: 280 1e0 1 0 0 8081008 8 4")
        self.assertEqual(self.line("vesa buffer "),
                         "0 of a00000 bytes; view 0: 0 0 0 0 280 1e0 100000 a00 8081008 8 4 0")
        self.assertEqual(self.line("vesa view 1 "), "-34, refresh -38")

    def test_a_dropped_child_allocator_takes_all_it_made(self):
        m = re.fullmatch(r"child 0, its spaces 0 0 0 0; the root's words changed yes, back yes; "
                         r"its dataspace answers (-\d+)", self.line("cascade "))
        self.assertIsNotNone(m, self.out)
        self.assertLessEqual(int(m.group(1)), -2000)


if __name__ == "__main__":
    run_tests()
