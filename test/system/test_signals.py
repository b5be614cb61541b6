"""Boots kiv with the loader and rom/signals, one scenario a boot: the
program's faults become signals its loader serves; a fatal one ends in the
loader's report through its error printer ("vorq_rilo: FATAL: ") and the
exit 128 + n its parent reports."""

import re
import unittest

from board import run_tests
from test_vorq import boot, exits

FATAL = "vorq_rilo: FATAL: "
HEX = r" *(?:0x[0-9a-f]{1,8}|0)"


def run(scenario, options=""):
    return boot(f"rom/kiv {options} --init=rom/signals {scenario}".replace("  ", " "))


def fatal_lines(out):
    return [line[len(FATAL):] for line in out.splitlines() if line.startswith(FATAL)]


class Fatal_fault(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = run("null-read")
        cls.lines = fatal_lines(cls.out)

    def test_a_null_read_without_a_handler_is_reported_in_order(self):
        lines = self.lines
        self.assertGreater(len(lines), 14, self.out)
        self.assertEqual(lines[:3], ["Fatal signal: Segmentation fault (si_signo=11, si_code=2)",
                                     "si_addr=00000000", "Binary: 'rom/signals'"])
        registers = [rf"r\[{a:2d}\] = ({HEX})  r\[{a + 1:2d}\] = ({HEX})" for a in range(0, 16, 2)]
        for pattern, line in zip(registers, lines[3:11]):
            self.assertRegex(line, "^" + pattern + "$")
        # The register the program read through.
        self.assertRegex(lines[3], r"^r\[ 0\] = .*")
        self.assertRegex(lines[5], r"^r\[ 4\] = {10}0  r\[ 5\] = ")
        self.assertEqual(lines[11], "")
        cpsr = re.match(rf"^cpsr     = ({HEX}) \([nN][zZ][cC][vV] ([AT]32) usr\)$", lines[12])
        self.assertIsNotNone(cpsr, lines[12])
        self.assertEqual(cpsr.group(2), "T32" if int(cpsr.group(1), 16) & 0x20 else "A32")
        self.assertRegex(lines[13], rf"^err      = ({HEX})  pfa      = {' ' * 9}0$")
        self.assertRegex(lines[14], rf"^tpidruro = ({HEX})  tpidrurw = ({HEX})$")
        self.assertEqual(lines[15:17], ["", "Stack dump:"])
        self.assertRegex(lines[17], r"^[ 0-9a-f]{8}:( [ 0-9a-f]{8}){4}$")
        self.assertEqual(lines[-1], "No backtrace service available!")

    def test_the_stack_dump_starts_at_sp(self):
        sp = re.search(r"r\[12\] = .*  r\[13\] = (0x[0-9a-f]+)", self.out).group(1)
        first = next(line for line in self.lines if re.match(r"^[ 0-9a-f]{8}:", line))
        self.assertEqual(int(first.split(":")[0], 16), int(sp, 16))

    def test_the_program_ends_with_128_plus_11(self):
        self.assertRegex(self.out, r"\nKIV: task [0-9a-f]+ exited with 139\n")
        self.assertEqual(exits(self.out), [139], self.out)
        self.assertLess(self.out.index("No backtrace service available!"),
                        self.out.index("exited with 139"))


class Handlers(unittest.TestCase):
    def test_a_handler_repairs_the_faulting_register_and_the_load_runs_again(self):
        out = run("handled-fault")
        self.assertIn("signals: handler got signal 11, si_addr null 1; the load read 42\n", out)
        self.assertNotIn("Fatal signal", out)
        self.assertEqual(exits(out), [], out)

    def test_unblocking_or_a_handlers_return_delivers_at_once_onstack_and_resethand(self):
        out = run("delivery")
        expected = ["signals: blocked SIGALRM pending, runs 0",
                    "signals: unblocked, runs 1",
                    "signals: SIGALRM raised in a handler, runs 1",
                    "signals: after the handler, runs 2",
                    "signals: SA_ONSTACK handler on the alternate stack 1",
                    "signals: SA_RESETHAND handler ran, runs 4"]
        at = [out.find(line + "\n") for line in expected]
        self.assertNotIn(-1, at, out)
        self.assertEqual(at, sorted(at))
        # The second SIGUSR2 takes its default action: exit quietly.
        self.assertNotIn("signals: still here", out)
        self.assertNotIn(FATAL, out)
        self.assertEqual(exits(out), [128 + 12], out)


class Sent_signals(unittest.TestCase):
    def test_abort_reports_signal_6_and_exits_with_134(self):
        out = run("abort")
        lines = fatal_lines(out)
        self.assertEqual(lines[:2], ["Fatal signal: Aborted (si_signo=6, si_code=-6)",
                                     "Binary: 'rom/signals'"], out)
        self.assertEqual(lines[-1], "No backtrace service available!")
        self.assertEqual(exits(out), [134], out)

    def test_a_timer_without_a_handler_ends_the_program_with_142(self):
        out = run("alarm")
        self.assertIn("signals: timer set\n", out)
        self.assertNotIn(FATAL, out)
        self.assertEqual(exits(out), [142], out)

    def test_a_periodic_timer_with_a_handler_is_counted_five_times(self):
        out = run("alarm-handled")
        self.assertIn("signals: 5 SIGALRMs counted\n", out)
        # Never early: the fifth period ends 500 ms after the timer was set.
        ms = int(re.search(r"^signals: the fifth after (\d+) ms$", out, re.M).group(1))
        self.assertGreaterEqual(ms, 499, out)
        self.assertLess(ms, 5000, out)
        self.assertEqual(exits(out), [], out)



class Backtrace_service(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = run("backtrace")
        cls.said = dict((m.group(1), m.group(2).split()) for m in
                        re.finditer(r"^bt_service: ([a-z ]+?) (0x.*)$", cls.out, re.M))

    def value(self, what, i):
        return int(self.said[what][i], 16)

    def test_the_request_comes_with_the_faulting_pc_and_both_gates(self):
        self.assertIn("signals: backtrace service started (0)\n", self.out)
        self.assertEqual([self.value("request words items op", i) for i in range(3)], [23, 2, 0])
        pc = re.search(r"r\[14\] = .*  r\[15\] = +(0x[0-9a-f]+)", self.out).group(1)
        sp = re.search(r"r\[13\] = +(0x[0-9a-f]+)", self.out).group(1)
        self.assertEqual(self.value("pc sp items", 0), int(pc, 16))
        self.assertEqual(self.value("pc sp items", 1), int(sp, 16))
        self.assertEqual(self.value("pc sp items", 2), 0x3838, "both gates mapped capabilities")
        # The report went out before: the service had the request.
        self.assertNotIn("No backtrace service available!", self.out)
        self.assertLess(self.out.index("Stack dump:"), self.out.index("bt_service: request"))

    def test_the_stack_is_read_at_every_width_and_across_a_page(self):
        top = re.search(r"Stack dump:\n" + FATAL + r"([0-9a-f]{8}): +([0-9a-f]+) +([0-9a-f]+)",
                        self.out)
        first, second = int(top.group(2), 16), int(top.group(3), 16)
        widths = [(int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16)) for m in
                  re.finditer(r"^bt_service: read width (0x\w+) (0x\w+) (0x\w+)$", self.out, re.M)]
        self.assertEqual(widths, [(0, 0, first & 0xff), (1, 0, first & 0xffff), (2, 0, first),
                                  (3, 0, first)], self.out)
        self.assertEqual(self.value("read high", 2), second)
        self.assertEqual(self.value("read across a page", 1), 0)
        self.assertEqual(self.value("read bad width", 1), 0xffffffea)
        self.assertEqual(self.value("read in no region", 1), 0xfffffff4)

    def test_the_service_ends_the_task_with_68(self):
        self.assertEqual(exits(self.out), [68], self.out)


if __name__ == "__main__":
    run_tests()
