"""Drives the debugger's views of a vCPU thread on a test build whose root
pager is the vCPU monitor: its thread stays in the upcall of its guest's
first hypercall while a second thread waits to send to it. The control
block shows the vCPU state's addresses, the guest's task, both flag words,
the waiting sender and the upcall entry; "z" shows the same page with the
registers the upcall saved. A thread that is no vCPU shows none of it."""

import os
import re
import time
import unittest

import board
from board import boot_test_image, run_tests
from test_kmon import Session, kmon_short

KMON_VIEW = 86
TCB_STATUS = "<CR>=dump <Space>=Disas"
# In the upcall: no flag on the kernel side; saved, those the resume into
# the guest set (messages and interrupts, page faults, exceptions) and its
# user mode.
FLAGS, FLAGS_TEXT = 0x0, "       "
SAVED, SAVED_TEXT = 0x27, "IPEU   "
# The guest's last upcall: its print hypercall, r0 the call's number.
HVC_CLASS, HC_PRINT = 0x12, 1


class VcpuViews(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        monitor = os.path.join(board.build_dir, "vcpu_monitor.elf")
        cls.ctx = boot_test_image(varda0=monitor, test_scenario=KMON_VIEW, serial_esc=True)
        cls.b = cls.ctx.__enter__()
        out = cls.b.wait_for(" sends\n", timeout=30)
        vcpu = re.search(r"kmon view: vcpu ([0-9a-f]{8}) guest task ([0-9a-f]{8}) state ([0-9a-f]{8}) "
                         r"entry ip ([0-9a-f]{8}) sp ([0-9a-f]{8})\n", out)
        sender = re.search(r"kmon view: sender ([0-9a-f]{8}) sends\n", out)
        cls.vcpu, cls.task, cls.user_state, cls.entry_ip, cls.entry_sp = (int(v, 16) for v in vcpu.groups())
        cls.sender = int(sender.group(1), 16)
        kmon_short[0] = True
        cls.s = Session(cls.b)
        cls.s.mark = len(out)
        # The sender reaches its send and waits there.
        time.sleep(0.3)
        cls.b.send(b"\x1b")
        cls.s.prompt()
        cls.s.run("*")

    @classmethod
    def tearDownClass(cls):
        cls.b.exit_code_within(0)
        cls.ctx.__exit__(None, None, None)

    def long(self, line):
        time.sleep(0.3)
        self.s.mark = len(self.b.output)
        return self.s.run(line + "\r")

    def vcpu_lines(self, thread):
        # A leading 0: an id that starts with a letter would read as a key.
        out = self.long(f"tcbdump 0{thread:x}")
        self.assertRegex(out, rf"thread  : +{thread:x} <")
        return re.findall(r"^vCPU    : (.*)$", out, re.M)

    def test_the_control_block_shows_the_vcpu_state(self):
        first, second = self.vcpu_lines(self.vcpu)
        m = re.fullmatch(rf"([0-9a-f]{{8}})/{self.user_state:08x} S= *([0-9a-f]+)", first)
        self.assertIsNotNone(m, first)
        self.assertEqual(int(m.group(2), 16), self.task, "the guest's task")
        self.assertEqual(second, f"c={FLAGS_TEXT} s={SAVED_TEXT} sf=P e-ip={self.entry_ip:08x} "
                                 f"e-sp={self.entry_sp:08x}")
        # The same page as "z" reads it.
        z = re.search(r"Vcpu-state-addr: (?:0x)?([0-9a-f]+)\n", self.long(f"z {self.vcpu:x}"))
        self.assertIsNotNone(z)
        self.assertEqual(int(z.group(1), 16), int(m.group(1), 16))

    def test_the_interactive_block_shows_it_too(self):
        time.sleep(0.3)
        self.s.mark = len(self.b.output)
        self.b.send(f"tcb {self.vcpu:x}\r")
        out = self.s.until(TCB_STATUS)
        # Out of the view first: the later tests type commands.
        self.long("\x1b")
        self.assertIn(f"sf=P e-ip={self.entry_ip:08x}", out)

    def test_z_shows_the_state_page_and_the_interrupted_registers(self):
        out = self.long(f"z {self.vcpu:x}")
        self.assertIn("Utcb-addr: ", out)
        self.assertIn(f"\nstate: {FLAGS:x}    saved-state:  {SAVED:x}  sticky: 1\n", out)
        self.assertIn(f"\nentry_sp = {self.entry_sp:x}    entry_ip = {self.entry_ip:x}  sp = {self.entry_sp:x}\n",
                      out)
        self.assertRegex(out, rf"\nEXCEPTION: \({HVC_CLASS:02x}\) HVC pfa=[0-9a-f]{{8}}, error=[0-9a-f]{{8}} "
                              r"psr=[0-9a-f]{8}\nR\[0\]: " + f"{HC_PRINT:08x} ")

    def test_the_waiting_sender_is_the_vcpus_pending_one(self):
        out = self.long(f"senderlist {self.vcpu:x}")
        self.assertRegex(out, rf"Thread \({self.vcpu:x}\): [0-9a-f]{{2}}:  {self.sender:x}\n")

    def test_a_thread_that_is_no_vcpu_shows_none(self):
        self.assertEqual(self.vcpu_lines(self.sender), ["---", "---"])
        out = self.long(f"z 0{self.sender:x}")
        self.assertIn("Utcb-addr: ", out)
        self.assertNotIn("Vcpu-state-addr", out)
        self.assertNotIn("EXCEPTION", out)


if __name__ == "__main__":
    run_tests()
