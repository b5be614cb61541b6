"""Boots test builds that run user code under a fresh stage-2 address space
and that read keys typed on the serial line into the kernel's key ring, from
the UART's receive interrupt or, without one, polled by the timer tick."""

import re
import time
import unittest

from board import boot_test_image, run_tests

USER_MODE_FAULTS, KEY_RING, KEY_RING_POLLED = 20, 21, 27
END_OF_BOOT = "Timer calibration done.\n"
SERIAL_ESC = "SERIAL ESC: allocated IRQ 58 for serial uart\nNot using serial hack in slow timer handler.\n"
SERIAL_ESC_POLLED = ("SERIAL ESC: not supported\nSERIAL ESC: No IRQ for specified uart port.\n"
                     "Using serial hack in slow timer handler.\n")


def boot(**options):
    return boot_test_image(**options)


class UserMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with boot(test_scenario=USER_MODE_FAULTS) as b:
            rc = b.wait_exit()
            cls.out = b.output
        if rc != 0:
            raise AssertionError(f"the test build ended with {rc}:\n{cls.out}")

    def test_a_fresh_space_pays_for_the_kernel_pages_and_gives_it_all_back(self):
        self.assertIn("user space: kernel pages 0, 8224 bytes charged\n", self.out)
        self.assertIn("user map 00100000: 0\nuser map 00200000: 0\n", self.out)
        self.assertIn("user space destroyed: 0 bytes charged\n", self.out)

    def test_mapped_page_and_the_atomics_page_from_user_mode(self):
        # 40 read from the mapped page, 42 written back, then the atomics.
        self.assertIn("user atomics: add=47 cmpxchg=1,0 xchg=100 word=9\n", self.out)

    def test_the_thread_id_stub_enters_the_kernel_with_the_invoke_registers(self):
        self.assertIn("user svc: tag=fff40002 sel=fffff803 nr=0 mr0=16 mr1=1234abcd\n", self.out)
        self.assertIn("user utcb: 00200000\n", self.out)

    def test_a_trap_gives_registers_odd_stack_and_flags_back(self):
        # Bit i: r_i, 13 lr, 14 the 4-but-not-8-aligned stack pointer, 15 the flags.
        self.assertIn("user trap kept registers: changed=00000000\n", self.out)

    def test_an_unmapped_load_comes_back_with_address_class_and_syndrome(self):
        m = re.search(r"user fault: pfa=([0-9a-f]{8}) class=([0-9a-f]{2}) hsr=([0-9a-f]{8}) "
                      r"pc=([0-9a-f]{8})\n", self.out)
        self.assertIsNotNone(m, self.out)
        pfa, cls, hsr, pc = (int(g, 16) for g in m.groups())
        self.assertEqual(pfa, 0x00300010)
        self.assertEqual(cls, 0x24)                   # data abort from a lower mode
        self.assertEqual(hsr >> 26, cls)
        self.assertEqual(hsr & 0x3f, 0x07)            # translation fault, level 3
        self.assertFalse(hsr & (1 << 6))              # a read
        self.assertTrue(0x00100000 <= pc < 0x00101000)
        self.assertIn("user run ended: 1\n", self.out)
        self.assertIn(END_OF_BOOT, self.out)


class KeyInput(unittest.TestCase):
    def type_keys(self, scenario, said, **options):
        with boot(test_scenario=scenario, serial_esc=True, **options) as b:
            b.wait_for(said)
            b.wait_for("key ring: type now\n")
            for keys in ("ab", "\x1b[A", "\x08\t\r\n."):
                b.send(keys)
                time.sleep(0.2)
            b.wait_for("\nkey ring:")
            self.assertEqual(b.wait_exit(), 0)
            out = b.output
        # Up arrow back as ESC [ A, backspace as DEL, line feed as carriage return.
        self.assertIn("\nkey ring: 61 62 1b 5b 41 7f 09 0d 0d 2e\n", out)
        # Echo with carriage return shown as line feed.
        self.assertIn("key ring: type now\nab\x1b[A\x7f\t\n\n.", out)

    def test_serial_escape_puts_typed_keys_into_the_ring(self):
        self.type_keys(KEY_RING, SERIAL_ESC)

    def test_without_a_receive_interrupt_the_tick_polls_the_keys(self):
        self.type_keys(KEY_RING_POLLED, SERIAL_ESC_POLLED, uart_irq=-1)

    def test_without_the_option_nothing_is_said(self):
        with boot() as b:
            self.assertEqual(b.wait_exit(), 0)
            self.assertNotIn("SERIAL ESC", b.output)


if __name__ == "__main__":
    run_tests()
