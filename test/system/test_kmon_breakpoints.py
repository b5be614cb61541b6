"""Drives the debugger's breakpoints and watchpoints on a test build whose
root task is the breakpoint target, a program that writes one word with
a count for ever through one function: a write watchpoint on the word and
a breakpoint on the function stop the system with their own entry
messages, their slot is off afterwards and the program runs on (the event
came to the debugger, not to an exception handler that would end it)."""

import os
import re
import time
import unittest

import board
from board import boot_test_image, run_tests
from test_kmon import Session, kmon_short

ROOT_TASK_PAGER = 38


class Breakpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pager = os.path.join(board.build_dir, "stand_in_pager.elf")
        target = os.path.join(board.build_dir, "breakpoint_target.elf")
        cls.ctx = boot_test_image(varda0=pager, root=target, test_scenario=ROOT_TASK_PAGER, serial_esc=True)
        cls.b = cls.ctx.__enter__()
        cls.b.wait_for(" code at ", timeout=30)
        out = cls.b.wait_for("\n", start=cls.b.output.index(" code at "))
        m = re.search(r"breakpoint target: word at ([0-9a-f]{8}) code at ([0-9a-f]{8})\n", out)
        cls.word, cls.code = m.group(1), m.group(2)
        kmon_short[0] = True
        cls.s = Session(cls.b)
        cls.s.mark = len(out)
        cls.stop()

    @classmethod
    def tearDownClass(cls):
        cls.b.exit_code_within(0)
        cls.ctx.__exit__(None, None, None)

    @classmethod
    def stop(cls):
        time.sleep(0.2)
        cls.b.send(b"\x1b")
        return cls.s.prompt()

    def go_until_stop(self):
        """Leaves the debugger; the banner of the next stop."""
        self.b.send("g")
        return self.s.prompt(timeout=30)

    def slots(self):
        return self.s.run("bl")

    def test_the_debug_unit_of_each_cpu(self):
        out = self.s.run("bI")
        self.assertRegex(out, r'\npCPU0: Watchpoints=[1-9]\d* Breakpoints=[1-9]\d* Ctx_cmp=\d+ '
                              r'"v[67][.0-9a-z ]*" variant=[0-9a-f]+ rev=[0-9a-f]+\n')

    def test_a_write_watchpoint_stops_the_writer(self):
        out = self.s.run(f"bw{self.word}4")
        self.assertIn(f"\nW#0: addr={self.word} type=wr bas=len:4 priv= WT=0 LBN=0 mask=0\n", out)
        self.assertIn(f"\nW#0: addr={self.word} type=wr bas=len:4", self.slots())
        banner = self.go_until_stop()
        self.assertNotIn("trap", banner)
        hit = re.search(rf"\]: Break on wr at {int(self.word, 16):x} \[([0-9a-f]+)\]\n", banner)
        self.assertIsNotNone(hit, banner)
        self.assertIn("\nW#0: disabled\n", self.slots())
        # The writer runs on, its store done: the next hit sees a later count.
        self.b.send("g")
        self.stop()
        self.s.run(f"bw{self.word}4")
        later = re.search(r"\]: Break on wr at [0-9a-f]+ \[([0-9a-f]+)\]", self.go_until_stop())
        self.assertIsNotNone(later)
        self.assertGreater(int(later.group(1), 16), int(hit.group(1), 16))

    def test_an_instruction_breakpoint_stops_at_the_function(self):
        out = self.s.run(f"bi{self.code}")
        self.assertIn(f"\nB#0: addr={self.code} type=0 LBN=0 mask=0\n", out)
        banner = self.go_until_stop()
        self.assertIn(f"CPU 0 [{self.code}]: Break\n", banner)
        self.assertIn("\nB#0: disabled\n", self.slots())

    def test_a_cleared_watchpoint_no_longer_stops(self):
        self.s.run(f"bw{self.word}4")
        self.s.run("b-w0\r")
        self.assertIn("\nW#0: disabled\n", self.slots())
        self.b.send("g")
        time.sleep(1)
        self.assertNotIn("Break on", self.b.output[self.s.mark:])
        self.stop()

    def test_bad_slots_and_lengths_are_refused(self):
        count = int(re.search(r"Watchpoints=(\d+)", self.s.run("bI")).group(1))
        # Two digits end the number by themselves, one takes Return.
        for keys, slot in (("10", 16), (f"{count:x}\r", count)):
            with self.subTest(slot=slot):
                out = self.s.run(f"b-w{keys}")
                self.assertIn(f"No watchpoint {slot}: the CPU has {count}.", out)
        word = int(self.word, 16)
        for length, address in (("0", word), ("3", word), ("5", word), ("7", word), ("4", word + 1),
                                ("2", word + 3)):
            with self.subTest(length=length, address=hex(address)):
                out = self.s.run(f"bw{address:08x}{length}")
                self.assertIn(f"Cannot watch {length} bytes at {address:08x}.", out)
        self.assertNotIn("W#0: addr", self.slots())
        # A byte of the word shifts its byte select.
        out = self.s.run(f"bw{word + 2:08x}1")
        self.assertIn(f"W#0: addr={self.word} type=wr bas=00000100 ", out)
        self.s.run("b-w0\r")


if __name__ == "__main__":
    run_tests()
