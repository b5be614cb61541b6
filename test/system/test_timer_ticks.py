"""Boots test builds that take timer interrupts and call the user clock code
in the KIP: the ticks that arrive over a measured span of the kernel clock
must be the ones the tick interval allows, an interrupt taken in kernel code
must leave its registers and flags as they were, and the KIP clock must
advance and read the same time as the kernel clock."""

import re
import unittest

from board import printed, run_tests, run_to_end

# Test scenarios of the test build (the kernel option word only it reads).
TIMER_TICKS, KIP_CLOCK, IRQ_KEEPS_REGISTERS, TICK_DRIFT = 10, 11, 12, 13
KIP_CLOCK_GAP_US = 20000  # the kernel's delay between its two KIP clock reads

FREQ = re.compile(r"ARM generic timer: freq=(\d+) interval=\d+ cnt=\d+\n")
TICKS = re.compile(r"timer ticks: (\d+) in (\d+) us, rearmed (\d+) us late in all, interval (\d+),"
                   r" next due (-?\d+) us after the end\n")
KIP_SAMPLE = re.compile(r"kip clock (\d): kernel (\d+) us, kip (\d+) us (\d+) ns, kernel (\d+) us\n")


def find(pattern, out):
    return [int(g) for g in printed(pattern, out)]


class TimerTicks(unittest.TestCase):
    def test_tick_count_matches_the_span(self):
        for icount in (False, True):
            with self.subTest(icount=icount):
                out = run_to_end(TIMER_TICKS, icount)
                (freq,) = find(FREQ, out)
                ticks, span_us, late_us, interval, next_due_us = find(TICKS, out)
                tick_us = interval * 1000000 / freq
                self.assertAlmostEqual(tick_us, 1000.0, msg=out)
                # A tick that fell due in the span but was not taken counts,
                # with its lateness so far.
                if next_due_us <= 0:
                    ticks += 1
                    late_us -= next_due_us
                # Each tick is rearmed one interval after its due time, or one
                # interval from the counter when it came more than a period
                # late: a period is the interval plus that lateness. What is
                # left of the span holds the ticks' intervals and less than
                # one more (the microsecond readings truncate a little).
                whole_ticks = (span_us - late_us) / tick_us
                self.assertGreater(ticks, 0, out)
                self.assertGreaterEqual(whole_ticks - ticks, -0.01, out)
                self.assertLess(whole_ticks - ticks, 1.01, out)
    def test_ticks_keep_their_period_when_some_are_held_up(self):
        # Rearmed from the counter when handled, every held-up tick would
        # move the later ones on by 500 us: some 9,750 ticks in the span.
        ticks, span_us, _ = find(re.compile(
            r"tick drift: (\d+) ticks in (\d+) us, every twentieth held up (\d+) us\n"),
            run_to_end(TICK_DRIFT, True, timeout=120))
        self.assertGreaterEqual(span_us, 10000000)
        self.assertLessEqual(abs(ticks - span_us // 1000), 1, (ticks, span_us))


class InterruptEntry(unittest.TestCase):
    def test_interrupted_kernel_code_keeps_its_registers_and_flags(self):
        out = run_to_end(IRQ_KEEPS_REGISTERS)
        self.assertIn("irq from kernel code: 1 taken, 0 registers changed\n", out)
        self.assertNotIn("irq changed", out)


class KipClock(unittest.TestCase):
    def test_kip_clock_advances_with_the_kernel_clock(self):
        out = run_to_end(KIP_CLOCK)
        samples = [m for m in KIP_SAMPLE.finditer(out)]
        self.assertEqual([int(m.group(1)) for m in samples], [0, 1], out)
        reads = [[int(g) for g in m.groups()[1:]] for m in samples]
        for before, kip_us, kip_ns, after in reads:
            # The same counter through the same scaler, read in between.
            self.assertLessEqual(before, kip_us, out)
            self.assertLessEqual(kip_us, after, out)
            # The two scalers truncate separately, by less than a microsecond each.
            self.assertLessEqual(before - 1, kip_ns // 1000, out)
            self.assertLessEqual(kip_ns // 1000, after + 1, out)
        (_, us0, ns0, _), (_, us1, ns1, _) = reads
        self.assertGreaterEqual(us1 - us0, KIP_CLOCK_GAP_US, out)
        self.assertGreaterEqual(ns1 - ns0, KIP_CLOCK_GAP_US * 1000, out)


if __name__ == "__main__":
    run_tests()
