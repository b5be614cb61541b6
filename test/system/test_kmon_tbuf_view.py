"""Drives the trace-buffer viewer "T" on the release system stopped before
its init calls, with page faults logged while it boots its first program:
the header, a search that meets the end, a filter that hides everything,
a mark that a clear unsets, and the compressed dump tbufdumpgzip, which
decodes to the text dump's lines."""

import re
import time

from board import run_tests
from test_kmon import screen
from test_kmon_report import decode
from test_kmon_tbuf import StoppedBeforeInit

STATUS = "/?nN=search sj=mark c=clear r=ref F=filter D=dump P=perf <CR>=select"


class Viewer(StoppedBeforeInit):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s.run("P*")
        cls.b.send("g")
        cls.s.until("KIV: task ")
        time.sleep(0.5)
        cls.b.send(b"\x1b")
        cls.s.prompt()

    def view(self, keys, until=STATUS):
        time.sleep(0.2)
        self.s.mark = len(self.b.output)
        self.b.send(keys)
        return screen(self.s.until(until))

    def leave(self):
        time.sleep(0.2)
        self.s.mark = len(self.b.output)
        self.s.run("\x1b")

    def test_1_the_header_and_the_records(self):
        out = self.view("T")
        self.assertRegex(out, r"\d+% of 32768 +Perf:ACor 1=[0-9a-f]{8}\(")
        self.assertIn("index", out)
        self.assertRegex(out, r"\n 0 pf: .* pfa=[0-9a-f]{8} ip=[0-9a-f]{8} ")
        self.leave()

    def test_1b_p_selects_counter_1s_event(self):
        # Event 8, instructions, in user and kernel mode.
        self.view("T")
        out = self.view("P18\r")
        self.assertRegex(out, r"Perf:ACor 1=[0-9a-f]{5}008\(")
        out = self.view("P1-")
        self.assertRegex(out, r"Perf:ACor 1=[0-9a-f]{5}000\(")
        self.leave()

    def test_2_a_search_meets_the_end(self):
        self.view("T")
        self.view("\x1b[F", STATUS)   # End: the oldest record
        out = self.view("/pf:\r", "reached! ===")
        self.assertIn("=== End of tracebuffer reached! ===", out)
        out = self.view("\x1b[H?zzz\r", "reached! ===")
        self.assertIn("=== Begin of tracebuffer reached! ===", out)
        self.leave()

    def test_3_the_compressed_dump_holds_the_text_dumps_lines(self):
        time.sleep(0.2)
        self.s.run("*")
        text = self.s.run("tbufdumptext\r", 60)
        start = len(self.b.raw_output)
        self.s.run("tbufdumpgzip\r", 60)
        archive = decode(self.b.raw_output[start:], self)
        self.s.run("mode\r")
        lines = [l for l in text.splitlines() if re.match(r"^ +\d+\. ", l)]
        self.assertTrue(lines)
        self.assertEqual([l for l in archive.splitlines() if re.match(r"^ +\d+\. ", l)], lines)

    def test_4_a_filter_matching_nothing_shows_zero_and_a_bad_one_is_refused(self):
        self.view("T")
        out = self.view("F(\r", "! ===")
        self.assertIn("=== Error in regular expression! ===", out)
        out = self.view("Fnothing\r")
        self.assertIn("  0% filtered", out)
        out = self.view("F" + "\x08" * len("nothing") + "\r")
        self.assertNotIn("filtered", out)
        self.leave()

    def test_5_a_mark_is_unset_after_a_clear_and_the_empty_ring_an_empty_archive(self):
        self.view("T")
        self.view("s3")
        out = self.view("j3")
        self.assertNotIn("Mark unset", out)
        self.view("c")
        out = self.view("j3", "! ===")
        self.assertIn("=== Mark unset! ===", out)
        self.leave()
        self.s.run("*")
        start = len(self.b.raw_output)
        self.s.run("tbufdumpgzip\r")
        self.assertEqual(decode(self.b.raw_output[start:], self), "")
        self.s.run("mode\r")


if __name__ == "__main__":
    run_tests()
