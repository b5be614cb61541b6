"""Boots kiv with the loader and rom/thread_limits: a program makes
threads until pthread_create fails; the task's UTCBs run out with EAGAIN,
and after the joins as many threads are made again."""

import re
import unittest

from board import run_tests
from test_vorq import boot, exits

# One page of UTCBs: the first thread's, the loader's thread's and six more.
UTCBS_BESIDE_THE_FIRST = 6


class Thread_limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot("rom/kiv --init=rom/thread_limits")

    def made(self, line):
        m = re.search("^" + line + r" (\d+) .*then: (.*)$", self.out, re.M)
        self.assertIsNotNone(m, self.out)
        return int(m.group(1)), m.group(2).strip()

    def test_the_utcbs_run_out_with_eagain(self):
        self.assertEqual(self.made("made"), (UTCBS_BESIDE_THE_FIRST, "Resource temporarily unavailable"))

    def test_after_the_joins_as_many_threads_are_made_again(self):
        self.assertEqual(self.made("after the joins made"),
                         (UTCBS_BESIDE_THE_FIRST, "Resource temporarily unavailable"))
        self.assertEqual(exits(self.out), [], self.out)


if __name__ == "__main__":
    run_tests()
