"""The figures bench.py takes from a benchmark build's output: each line
"bench: <name> <value>" with a number, and no line of progress; a line of
that form that says something else, as a measurement that failed does,
ends the run instead of going missing from the figures."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bench import figures_in, wait_for_figure  # noqa: E402
from board import run_tests  # noqa: E402


class Figures(unittest.TestCase):
    def test_every_figure_and_no_progress_line(self):
        out = "bench: a_instructions 12\nbench: figures done\nstand-in: done\nbench: b_bytes 7\n"
        self.assertEqual(figures_in(out), [("a_instructions", "12"), ("b_bytes", "7")])

    def test_only_the_names_asked_for(self):
        out = "bench: vcpu_x_instructions 3\nbench: y_instructions 4\n"
        self.assertEqual(figures_in(out, r"vcpu_\S+"), [("vcpu_x_instructions", "3")])

    def test_a_figure_that_came_out_as_text_ends_the_run(self):
        for line in ("bench: the device interrupt came before the spinner counted",
                     "bench: x_instructions", "bench: x_instructions twelve"):
            with self.subTest(line=line), self.assertRaises(SystemExit):
                figures_in(f"bench: a_instructions 1\n{line}\n")


class Arriving:
    """A board whose output comes in the pieces given, one per look."""

    def __init__(self, *pieces):
        self._pieces = list(pieces)
        self._out = ""

    def wait_for(self, text, timeout=20):
        pass

    @property
    def output(self):
        if self._pieces:
            self._out += self._pieces.pop(0)
        return self._out


class WholeFigureLine(unittest.TestCase):
    def test_a_figure_is_read_once_its_digits_and_line_end_have_come(self):
        b = Arriving("\x1b[1Gbench: kmon_stack_high_water_bytes 2", "1", "40", "\n")
        out = wait_for_figure(b, "kmon_stack_high_water_bytes")
        self.assertIn("bench: kmon_stack_high_water_bytes 2140\n", out)


if __name__ == "__main__":
    run_tests()
