"""Boots the real image on the emulated board and checks what it prints:
the boot lines in order, the memory the board has, and the failure paths
(assertion, panic, exit prompt, exception dump) provoked by test builds."""

import re
import unittest

import board
from board import Board, boot_test_image, run_tests

HELLO = "Hello from Startup::stage2"
BANNER = "\x1b[1;32mWelcome to the Vorq Microkernel!\n\x1b[0;32mVorq Microkernel on arm-32\n"
CALIBRATING = "Calibrating timer loop...\n"
END_OF_BOOT = "Timer calibration done.\n"
EXIT_PROMPT = '\nReturn reboots, "k" enters Q7 kernel debugger...'
# The debugger's prompt, which also names the CPU's entry above it.
KMON_PROMPT = "kmon: "

# Test scenarios of the test build (the kernel option word only it reads).
ASSERT_AFTER_BANNER, PANIC_AFTER_BANNER, PANIC_IN_STAGE2 = 1, 2, 3
UNDEF_IN_HYP, DATA_ABORT_IN_HYP, PANIC_BEFORE_CONSOLE, KERNEL_PAGES, FPU_STATE = 4, 5, 6, 7, 8
SEMIHOSTING_PARKED, STUB_MISPLACED = 3, 4


def boot(memory="512M", **options):
    return boot_test_image(memory=memory, **options)


class NormalBoot(unittest.TestCase):
    def test_lines_in_order_then_a_clean_end(self):
        with boot() as b:
            self.assertEqual(b.wait_exit(), 0)
            out = b.output
        order = [out.find(HELLO), out.find(BANNER), out.find(CALIBRATING), out.find(END_OF_BOOT)]
        self.assertTrue(all(i >= 0 for i in order), out)
        self.assertEqual(order, sorted(order), out)
        self.assertTrue(out.startswith(HELLO), out)
        board_title = {"imx6ul": "i.MX6UL", "imx7d": "i.MX7D"}[board.board_name]
        self.assertIn(BANNER + f"\x1b[0;32mquarix for the {board_title} board, HYP mode", out)

    def test_every_cpu_of_the_board_comes_online_before_the_timer_calibration(self):
        # The i.MX7D's second core starts through the trampoline and reports
        # its FPU and identification registers; the i.MX6UL has one core.
        with boot() as b:
            self.assertEqual(b.wait_exit(), 0)
            out = b.output
        boot_part = out[:out.find(CALIBRATING)]
        further = re.findall(r"^CPU(\d+): ID_PFR\[01\]:  [0-9a-f]{8} [0-9a-f]{8} ", boot_part, re.M)
        fpus = re.findall(r"^FPU(\d+): Subarch: ", boot_part, re.M)
        expected = {"imx6ul": [], "imx7d": ["1"]}[board.board_name]
        self.assertEqual(further, expected, out)
        self.assertEqual(fpus, ["0"] + expected, out)
        self.assertNotIn("CPU allocation failed", out)

    def test_the_wait_option_stops_in_the_debugger_before_the_init_calls(self):
        # Kernel option flag bit 0: the boot goes on when the debugger is left.
        with boot(wait=True) as b:
            out = b.wait_for(KMON_PROMPT)
            self.assertRegex(out, r"\n    CPU 0 \[f00[0-9a-f]{5}\]: Wait\n")
            self.assertIsNone(b.exit_code_within(0.3), b.output)
            b.send("g")
            self.assertEqual(b.wait_exit(), 0, b.output)
            self.assertIn(END_OF_BOOT, b.output)

    def test_the_release_image_boots_too(self):
        with Board(board.built_image()) as b:
            b.wait_for(END_OF_BOOT)
            # It never ends the emulator: the kernel thread idles.
            self.assertIsNone(b.exit_code_within(0.2), b.output)

    def test_kernel_memory_follows_the_board_and_the_option(self):
        # Above 1 GiB the board's RAM reaches into the kernel's virtual range
        # and up to the last byte of the physical address space.
        # The least kernel memory cannot hold the trace buffer's default 2 MiB.
        cases = [
            ("128M", 0, 12), ("256M", 0, 22), ("512M", 0, 42), ("1G", 0, 60), ("2G", 0, 60),
            ("512M", 16384, 16), ("128M", 16384, 16), ("512M", 2049, 4), ("512M", 1, 2, 64),
        ]
        for memory, kmemsize, mib, *tbuf in cases:
            with self.subTest(memory=memory, kmemsize=kmemsize), \
                    boot(memory=memory, kmemsize=kmemsize, tbuf_entries=tbuf[0] if tbuf else None) as b:
                self.assertEqual(b.wait_exit(), 0, b.output)
                self.assertIn(f"\nReserved {mib} MiB as kernel memory.\n", b.output)
                self.assertIn(END_OF_BOOT, b.output)

    def test_an_image_loaded_higher_runs_from_where_it_was_loaded(self):
        # The stub maps the image at its fixed virtual base from the real load
        # address; kernel memory and fresh kernel pages must follow it.
        with boot(load_offset=0x400000, test_scenario=KERNEL_PAGES) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            self.assertIn("kernel page: ea001000 zeroed=1 readback=5a5aa5a5\n", b.output)
            self.assertIn(END_OF_BOOT, b.output)

    def test_a_load_offset_off_the_2m_grid_stops_in_the_stub(self):
        # The kernel's virtual addresses are fixed and mapped in 2-MiB blocks:
        # anything else would run the wrong memory, so the stub stops at once.
        with boot(load_offset=0x1000) as b:
            self.assertEqual(b.wait_exit(5), STUB_MISPLACED, b.output)
            self.assertEqual(b.output, "")

    def test_platform_uart_without_a_base_address(self):
        with boot(no_uart_base=True, uart_access=3) as b:
            self.assertEqual(b.wait_exit(), 0)
            self.assertIn(END_OF_BOOT, b.output)


class KernelPageTables(unittest.TestCase):
    def test_fresh_kernel_pages_and_page_sized_device_mappings(self):
        with boot(test_scenario=KERNEL_PAGES) as b:
            self.assertEqual(b.wait_exit(), 0)
            out = b.output
        self.assertIn("kernel page: ea001000 zeroed=1 readback=5a5aa5a5\n", out)
        # A page inside the 2-MiB blocks of the RAM map cannot get a page entry.
        self.assertIn("kernel page in a block: 00000000\n", out)
        m = re.search(r"device page: (\w+) again: (\w+) cached: (\w+)\n", out)
        self.assertIsNotNone(m, out)
        dev, again, cached = (int(x, 16) for x in m.groups())
        self.assertTrue(0xed000000 <= dev < 0xef000000 and dev % 0x1000 == 0, out)
        self.assertEqual(again, dev + 4, "the same page is mapped once")
        self.assertNotEqual(cached & ~0xfff, dev, "cached memory gets its own page")
        self.assertEqual(cached - dev, 0x1000, "after boot the window hands out single pages")


class FpuState(unittest.TestCase):
    def test_restore_brings_back_what_save_took(self):
        with boot(test_scenario=FPU_STATE) as b:
            self.assertEqual(b.wait_exit(), 0)
            self.assertIn("fpu state: d32=1, 32 of 32 registers back, fpscr 03c00000, unit enabled\n",
                          b.output)


class FailurePaths(unittest.TestCase):
    def test_assertion_then_debugger_then_exit_prompt_and_reboot_on_a_key(self):
        with boot(test_scenario=ASSERT_AFTER_BANNER) as b:
            out = b.wait_for(KMON_PROMPT)
            self.assertRegex(out, r"\nAssertion failed at \./src/kern/test_scenarios\.cpp:\d+:"
                                  r"0x[0-9a-f]+: Koptions::o\(\)->test_scenario == 0\n")
            self.assertRegex(out, r"\n    CPU 0 \[f00[0-9a-f]{5}\]: abort\n")
            self.assertNotIn("Panic", out)
            b.send("g")
            out = b.wait_for(EXIT_PROMPT)
            b.send("x")
            b.wait_for("\x1b[1mRebooting...\x1b[0m")
            self.assertEqual(b.wait_exit(), 0)

    def test_panic_after_kernel_main_offers_the_debugger(self):
        with boot(test_scenario=PANIC_AFTER_BANNER) as b:
            out = b.wait_for(KMON_PROMPT)
            self.assertIn("\x1b[1mPanic: test scenario 2\x1b[m\n", out)
            self.assertRegex(out, r"\n    CPU 0 \[f00[0-9a-f]{5}\]: abort\n")
            b.send("g")
            b.wait_for(EXIT_PROMPT)
            # "k" enters the debugger again; leaving it brings the prompt back.
            b.send("k")
            out = b.wait_for(KMON_PROMPT, start=len(b.output))
            self.assertRegex(out, r"\n    CPU 0 \[f00[0-9a-f]{5}\]: _exit\n")
            b.send("g")
            b.wait_for(EXIT_PROMPT, start=len(out))
            b.send("\r")
            b.wait_for("Rebooting...")
            self.assertEqual(b.wait_exit(), 0)
            self.assertNotIn("Shutting down", b.output)

    def test_panic_before_kernel_main_reboots_on_any_key(self):
        with boot(test_scenario=PANIC_IN_STAGE2) as b:
            out = b.wait_for("\nPress any key to reboot.")
            self.assertIn("\x1b[1mPanic: test scenario 3\x1b[m\n", out)
            self.assertNotIn("Welcome", out)
            b.send(" ")
            b.wait_for("\x1b[1mRebooting.\x1b[m")
            self.assertEqual(b.wait_exit(), 0)

    def test_a_baud_rate_the_uart_cannot_reach_panics_on_the_console(self):
        with boot(baud=600) as b:
            out = b.wait_for("\nPress any key to reboot.")
            self.assertIn("\x1b[1mPanic: Something is wrong with the baud rate (600)!\n", out)
            b.send(" ")
            self.assertEqual(b.wait_exit(), 0)

    def test_panic_before_the_console_parks_without_recursing(self):
        with boot(test_scenario=PANIC_BEFORE_CONSOLE) as b:
            self.assertEqual(b.wait_exit(), SEMIHOSTING_PARKED)
            self.assertEqual(b.output, "")

    def test_an_exception_in_the_kernel_enters_the_debugger(self):
        # A fault the kernel cannot handle is the debugger's; "^" stops the
        # system from there.
        cases = [(UNDEF_IN_HYP, False), (DATA_ABORT_IN_HYP, True)]
        for scenario, abort in cases:
            with self.subTest(scenario=scenario), boot(test_scenario=scenario) as b:
                out = b.wait_for(KMON_PROMPT)
                m = re.search(r"\n    CPU 0 \[(f00[0-9a-f]{5})\]: ENTRY\n", out)
                self.assertIsNotNone(m, out)
                self.assertNotIn("Nested trap handler not yet initialized", out)
                # An abort of the kernel's own is reported as one first.
                if abort:
                    self.assertRegex(out, "\n\x1b\\[31mKERNEL\x1b\\[m: Warning: No page-fault handler "
                                          f"for 0x50000008, error 0x9[4-7][0-9a-f]{{6}}, pc {m.group(1)}\n")
                else:
                    self.assertNotIn("No page-fault handler", out)
                b.send("^")
                b.wait_for(EXIT_PROMPT)
                b.send("\r")
                self.assertEqual(b.wait_exit(), 0, b.output)


if __name__ == "__main__":
    run_tests()
