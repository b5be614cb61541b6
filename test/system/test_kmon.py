"""Drives the kernel debugger over the serial line: its entries and their
banner lines, the command loop in short and long mode, help with its
pager, the options, the information pages, the console buffer, a trap
inside a command, leaving with "g", and on the i.MX7D the stop of both
CPUs. Terminal control sequences are stripped before the text is read."""

import os
import re
import struct
import time
import unittest

import board
from board import boot_test_image, run_tests

CSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
SHORT_PROMPT, LONG_PROMPT = "kmon: ", "kmon# "
EXIT_PROMPT = '\nReturn reboots, "k" enters Q7 kernel debugger...'
ASSERT_AFTER_BANNER = 1
KMON_ENTRY_ON_CPU1 = 78
BANNER_RULE = "\n    " + "-" * 69 + "      \n"


def screen(text):
    return CSI.sub("", text)


def elf_entry(path):
    with open(path, "rb") as f:
        return struct.unpack_from("<I", f.read(28), 24)[0]


class Session:
    """One board in the debugger: keys go in, the text up to the next prompt
    comes back without the control sequences."""

    def __init__(self, b):
        self.b = b
        self.mark = 0

    def until(self, text, timeout=20):
        out = self.b.wait_for(text, timeout, start=self.mark)
        start, self.mark = self.mark, out.index(text, self.mark) + len(text)
        return out[start:self.mark]

    def prompt(self, timeout=20):
        """The text up to the next prompt of either mode."""
        deadline = time.monotonic() + timeout
        while True:
            out = self.b.output
            found = [i for i in (out.find(p, self.mark) for p in (SHORT_PROMPT, LONG_PROMPT)) if i >= 0]
            if found:
                start, self.mark = self.mark, min(found) + len(SHORT_PROMPT)
                return screen(out[start:self.mark])
            if time.monotonic() > deadline:
                raise AssertionError(f"no prompt after {self.mark}; output was:\n{out}")
            time.sleep(0.05)

    def run(self, keys, timeout=20):
        self.b.send(keys)
        return self.prompt(timeout)


# The command mode the board is in, as the tests leave it.
kmon_short = [True]


def release_board(**options):
    """The release kernel with the root pager, taking the serial Escape."""
    return boot_test_image(kernel="quarix", varda0=os.path.join(board.build_dir, "varda0.elf"),
                           serial_esc=True, **options)


def enter_by_escape(b):
    s = Session(b)
    s.until("IOMEM:")
    s.until("[0:RW-:a0000000;ffffffff]\n")
    time.sleep(0.2)
    b.send(b"\x1b")
    return s, s.prompt()


class ReleaseStop(unittest.TestCase):
    """The tests of one release board stopped by Escape (BOARD_OPTIONS are
    its options); view sends keys and reads the screen up to a text."""

    BOARD_OPTIONS = {}

    @classmethod
    def setUpClass(cls):
        cls.ctx = release_board(**cls.BOARD_OPTIONS)
        cls.b = cls.ctx.__enter__()
        cls.s, _ = enter_by_escape(cls.b)

    @classmethod
    def tearDownClass(cls):
        cls.b.exit_code_within(0)
        cls.ctx.__exit__(None, None, None)

    def sync(self):
        """Lets the screen settle and reads on from its end."""
        time.sleep(0.3)
        self.s.mark = len(self.b.output)

    def view(self, keys, until):
        self.sync()
        self.b.send(keys)
        return screen(self.s.until(until))


class Entries(unittest.TestCase):
    def test_each_entry_and_its_banner(self):
        # How the debugger is entered, and the entry's banner line.
        # The assertion comes before a second CPU is started; the wait
        # option after, and both CPUs of the i.MX7D stop.
        cases = [
            ("the wait option", dict(wait=True), None, r"Wait", True),
            ("an assertion", dict(test_scenario=ASSERT_AFTER_BANNER), None, r"abort", False),
            ("k at the exit prompt", dict(test_scenario=ASSERT_AFTER_BANNER), "gk", r"_exit", False),
        ]
        for name, options, keys, message, all_cpus in cases:
            with self.subTest(name), boot_test_image(**options) as b:
                kmon_short[0] = True
                s = Session(b)
                out = s.prompt()
                if keys:
                    # Leave to the exit prompt, whose "k" enters again.
                    b.send(keys[0])
                    s.until(EXIT_PROMPT)
                    out = s.run(keys[1])
                self.assertIn(BANNER_RULE, out)
                self.assertRegex(out, rf"\n    CPU 0 \[f00[0-9a-f]{{5}}\]: {message}\n")
                if board.board_name == "imx7d" and all_cpus:
                    self.assertIn("\n    CPU(s) 0-1 entered KMON\n", out)
                else:
                    self.assertNotIn("CPU(s)", out)
                b.send("g")
                if name == "the wait option":
                    self.assertEqual(b.wait_exit(), 0, b.output)
                else:
                    s.until(EXIT_PROMPT)
                    b.send("\r")
                    self.assertEqual(b.wait_exit(), 0, b.output)

    def test_escape_return_and_go(self):
        with release_board() as b:
            kmon_short[0] = True
            s, out = enter_by_escape(b)
            self.assertRegex(out, r"\n    CPU 0 \[[0-9a-f]{8}\]: IRQ ENTRY\n")
            # Return shows the banner again; "g" leaves, and the serial line
            # reaches the debugger again afterwards.
            self.assertIn("IRQ ENTRY", s.run("\r"))
            b.send("g")
            s.until("g")
            time.sleep(0.3)
            b.send(b"\x1b")
            self.assertIn("IRQ ENTRY", s.prompt())
            b.send("g")
            s.until("g")
            self.assertIsNone(b.exit_code_within(0.2), b.output)

    def test_command_sequences_from_the_options(self):
        # Keys that are all allowed let the CPUs go on at the final Return;
        # the sequence's output is not shown.
        with boot_test_image(kmon_cmd="JiJw100_") as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            self.assertNotIn("Screen dimensions", b.output)
            self.assertNotIn(SHORT_PROMPT, b.output)
        # A key outside the set ("h") stops at the prompt; the mode and width
        # the sequence set stay.
        with boot_test_image(kmon_cmd="Jw100*mode_h") as b:
            kmon_short[0] = True
            s = Session(b)
            s.prompt()
            self.assertIn("Screen dimensions: 100x25 Cols: 11\n", s.run("Ji"))
            b.send("g")
            self.assertEqual(b.wait_exit(), 0, b.output)


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ctx = release_board(out_buf=4096)
        cls.b = cls.ctx.__enter__()
        kmon_short[0] = True
        cls.s, cls.entry = enter_by_escape(cls.b)

    @classmethod
    def tearDownClass(cls):
        cls.b.exit_code_within(0)
        cls.ctx.__exit__(None, None, None)

    def setUp(self):
        if not kmon_short[0]:
            self.long("mode")

    def long(self, line):
        if kmon_short[0]:
            self.s.run("*")
            kmon_short[0] = False
        out = self.s.run(line + "\r")
        if line == "mode":
            kmon_short[0] = True
        return out

    def test_help_by_category_with_the_pager(self):
        # The commands take more than a screen: the pager stops, Space goes on.
        self.b.send("h")
        pager = "--- CR: line, SPACE: page, ESC: abort ---"
        out = screen(self.s.until(pager))
        # Space on each page until the prompt.
        while True:
            self.b.send(" ")
            time.sleep(0.3)
            rest = screen(self.b.output[self.s.mark:])
            if pager not in rest:
                break
            out += screen(self.s.until(pager))
        out += self.s.prompt()
        self.assertIn("\n[GENERAL] general debugger commands\n", out)
        self.assertIn("\n  g                        leave kernel debugger\n"
                      "  Return                   show debug message\n", out)
        self.assertIn("\n[INFO] information about kernel state\n", out)
        self.assertLess(out.index("[GENERAL]"), out.index("[INFO]"))
        # The pager stops after 22 lines of a 25-row screen (its height
        # minus 3), the echoed "h" not counted.
        lines = out[:out.index("--- CR: line")].split("\n")
        self.assertEqual(len(lines) - 2, 22, out)
        self.assertIn("\n  Q                        show information for kernel objects\n", out)

    def test_the_mode_switch_and_completion(self):
        self.assertIn("toggle mode: now in long command mode (use 'mode' to switch back)",
                      self.s.run("*"))
        kmon_short[0] = False
        # Tab completes "consolebu" to the name and a blank.
        out = self.s.run("consolebu\t1\r")
        self.assertIn("consolebuffer 1", out)
        self.assertIn("unknown command: 'nothing'", self.s.run("nothing\r"))
        self.assertIn("toggle mode: now in short command mode (use '*' to switch back)",
                      self.s.run("mode\r"))
        kmon_short[0] = True

    def test_options(self):
        self.assertIn("Screen dimensions: 80x25 Cols: 9\n", self.s.run("Ji"))
        # Sizes outside the ranges change nothing.
        for keys in ("Jw20\r", "Jw600\r", "Jh24\r", "Jh100\r", "Jwx\x1b"):
            self.s.run(keys)
        self.assertIn("Screen dimensions: 80x25 Cols: 9\n", self.s.run("Ji"))
        self.s.run("Jw132\r")
        self.s.run("Jh40\r")
        self.assertIn("Screen dimensions: 132x40 Cols: 14\n", self.s.run("Ji"))
        self.s.run("Jw80\r")
        self.s.run("Jh25\r")
        self.assertIn("Screen dimensions: 80x25 Cols: 9\n", self.s.run("Ji"))
        # The prompt colour: bold red, or a message for another letter.
        self.b.send("JcR")
        raw = self.s.until(SHORT_PROMPT)
        self.assertTrue(raw.endswith("\x1b[31;1m" + SHORT_PROMPT), repr(raw[-40:]))
        self.assertIn("x - color expected (lLrRgGbByYmMcCwW)!", self.s.run("Jcx"))
        self.s.run("Jcg")
        self.assertIn("Direct console not available", self.s.run("Jd"))
        out = self.s.run("Jo")
        # The push console takes no output.
        self.assertRegex(out, r"Connected consoles:\n  00000012  Input   \(Output disabled\)  Push \n"
                              r"  0000000b  InOut   \(Enabled        \)  Uart \n"
                              r"  00000041  Output  \(Enabled        \)  Buffer \n")
        # A time of seconds the count cannot mean blocks nothing.
        self.assertNotIn("Ignoring input", self.s.run("Jb4294967295\r"))

    def test_screen_size_detection(self):
        # The test is the terminal: it answers where the cursor is, first
        # where it was, then the far corner; a nonsense answer changes nothing.
        for answers, size in (([b"\x1b[10;5R", b"\x1b[40;132R"], "132x40"),
                              ([b"\x1b[10;5R", b"\x1b[9999;9999R"], "599x99"),
                              ([b"\x1b[10;5R", b"\x1b[4x"], "599x99"),
                              ([], "599x99")):
            with self.subTest(answers=answers):
                self.b.send("JS")
                for a in answers:
                    self.s.until("\x1b[6n")
                    self.b.send(a)
                self.s.prompt()
                self.assertIn(f"Screen dimensions: {size} ", self.s.run("Ji"))
        self.s.run("Jw80\r")
        self.s.run("Jh25\r")

    def test_information_pages(self):
        out = self.s.run("kh")
        self.assertIn("\n  kb   Benchmark privileged instructions\n  kc   CPU features\n"
                      "  kf   Kernel Interface Page (KIP)\n  ki   Miscellaneous info\n"
                      "  km   kmem_alloc::debug_dump\n  ks   Kernel Data Info\n", out)
        kip = self.s.run("kf")
        entry = elf_entry(os.path.join(board.build_dir, "varda0.elf"))
        self.assertIn(f"\nvarda0_ip: {entry:08x} varda0_sp: 00000000\n", kip)
        self.assertIn("\nfreq_cpu: 528000kHz\nfreq_bus: 66000kHz\n", kip)
        self.assertIn(" 4:phys [0000000080000000-00000000a0000000] Conventional\n", kip)
        gic = {"imx6ul": "0000000000a00000-0000000000a08000",
               "imx7d": "0000000031000000-0000000031008000"}[board.board_name]
        self.assertIn(f" 1:phys [{gic}] Reserved\n", kip)
        self.assertIn("\nKernel features: abiver:3 mapdb armv6plus arm:hyp kip_syscalls kmon\n", kip)
        self.assertRegex(self.s.run("km"), r"Buddy_alloc \[1024,11\]\n(.|\n)*"
                                           r"Used \d+%, \d+KiB out of \d+KiB of Kmem\n")
        self.assertRegex(self.s.run("ki"), r"clck: [0-9a-f]{8}\.[0-9a-f]{8}\npdir: [0-9a-f]{8}\n\n"
                                           r"Percpu statistics\nCPU 0:\n  SErrors: 0\n")
        offsets = self.s.run("ks")
        self.assertIn("\nPercpu offsets:\n   0: 00000000\n", offsets)
        self.assertIn("\n  15: ffffffff\n", offsets)
        # Registers the processor does not have read as n/a, without a trap.
        cpu = self.s.run("kc")
        self.assertRegex(cpu, r"\nMain ID: +410fc075\n")
        self.assertRegex(cpu, r"\nSecure Configuration Register: +n/a\n")
        self.assertNotIn("Trap in KMON", cpu)
        self.assertIn("Serial IRQ enabled, cannot perform MP benchmark", self.s.run("kb"))

    def test_the_console_buffer(self):
        # Everything the boot printed fits on one screen of this height.
        self.s.run("Jh99\r")
        self.assertIn("B1\n[0:RW-:a0000000;ffffffff]\n", self.s.run("B1\r"))
        out = self.s.run("B/IOMEM\r")
        self.assertIn("\x1b[33;1mIOMEM\x1b[m:----------------------\n", self.b.output)
        self.assertNotIn("RAM:", out)
        # A count below 1 is everything.
        self.assertIn("VARDA0: Hello!", self.s.run("B-5\r"))
        # What the debugger printed itself is not in the buffer.
        self.assertNotIn("Screen dimensions", self.s.run("B\r"))
        self.s.run("Jh25\r")

    def test_bad_input(self):
        # Keys above 255, a line of 300 characters, and Escape at a prompt.
        self.b.send(b"\x1b[A")
        time.sleep(0.1)
        self.assertIn("-- unknown command", self.s.run("y"))
        out = self.long("x" * 300)
        self.assertIn("unknown command: '" + "x" * 255 + "'", out)
        # Escape gives the line up.
        self.assertNotIn("unknown", self.s.run(b"cons\x1b"))
        self.assertIn("toggle mode", self.long("mode"))


class TwoCpus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        board.skip_unless_cpus(2)

    def test_an_entry_on_cpu_1_stops_cpu_0_which_runs_the_commands(self):
        with boot_test_image(test_scenario=KMON_ENTRY_ON_CPU1) as b:
            kmon_short[0] = True
            s = Session(b)
            out = s.prompt()
            # CPU 0 came by the IPI: only CPU 1 has a message.
            self.assertRegex(out, r"\n    CPU 1 \[f00[0-9a-f]{5}\]: CPU1 ENTRY\n    CPU\(s\) 0-1 entered KMON\n")
            self.assertNotIn("CPU 0 [", out)
            self.assertIn("Screen dimensions", s.run("Ji"))
            b.send("g")
            self.assertEqual(b.wait_exit(), 0, b.output)
            self.assertIn("kmon entry: CPU 1 left the debugger\n", b.output)


class InputBlock(unittest.TestCase):
    def test_blocked_input_comes_back_with_the_word_input(self):
        with release_board() as b:
            kmon_short[0] = True
            s, _ = enter_by_escape(b)
            b.send("JB")
            s.until("KMON: Ignoring input, enable again by typing 'input'\n")
            # Escape is read as input too: it does nothing now.
            time.sleep(0.3)
            b.send(b"\x1b")
            time.sleep(0.5)
            self.assertNotIn(SHORT_PROMPT, b.output[s.mark:])
            b.send("input")
            s.until("KMON: Input activated.")
            time.sleep(0.3)
            b.send(b"\x1b")
            self.assertIn("IRQ ENTRY", s.prompt())
            b.send("g")
            s.until("g")
            self.assertIsNone(b.exit_code_within(0.2), b.output)


class IpiBenchmark(unittest.TestCase):
    def test_round_trips_between_the_cpus_with_the_polled_serial_line(self):
        with boot_test_image(wait=True) as b:
            kmon_short[0] = True
            s = Session(b)
            s.prompt()
            out = s.run("kb")
            if board.board_name == "imx7d":
                self.assertRegex(out, r"IPI round-trips:\nl 0:   0:       X  1: +\d+\nl 1:   0: +\d+  1:       X\n")
            else:
                self.assertIn("IPI round-trips:\nl 0:   0:       X\n", out)
            self.assertNotIn("Counter mismatch", out)
            b.send("g")
            self.assertEqual(b.wait_exit(), 0, b.output)


class TrapInCommand(unittest.TestCase):
    def test_a_fault_in_a_command_returns_to_the_prompt(self):
        with boot_test_image(wait=True) as b:
            kmon_short[0] = True
            s = Session(b)
            s.prompt()
            s.run("*")
            kmon_short[0] = False
            out = s.run("fault\r")
            self.assertRegex(out, r"Trap in KMON: IP:f00[0-9a-f]{5} PSR=[0-9a-f]{8} ERR=9[4-7][0-9a-f]{6}\n")
            self.assertIn("Screen dimensions: 80x25", s.run("Kmon options i\r"))
            s.run("mode\r")
            kmon_short[0] = True
            b.send("g")
            self.assertEqual(b.wait_exit(), 0, b.output)


class Exit(unittest.TestCase):
    def test_the_exit_command_ends_at_the_exit_prompt(self):
        with boot_test_image(wait=True) as b:
            kmon_short[0] = True
            s = Session(b)
            s.prompt()
            b.send("^")
            s.until(EXIT_PROMPT)
            b.send("\r")
            self.assertEqual(b.wait_exit(), 0, b.output)

    def test_without_a_console_buffer_b_gives_the_hint(self):
        with boot_test_image(wait=True, out_buf=0) as b:
            kmon_short[0] = True
            s = Session(b)
            s.prompt()
            self.assertIn("use -out_buf=<size> to enable output buffer", s.run("B1\r"))
            b.send("g")
            self.assertEqual(b.wait_exit(), 0, b.output)


if __name__ == "__main__":
    run_tests()
