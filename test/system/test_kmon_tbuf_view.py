"""Drives the trace-buffer viewer "T" on the release system stopped before
its init calls, with page faults logged while it boots its first program:
the header, a search that meets the end, a filter that hides everything,
a mark that a clear unsets, and the compressed dump tbufdumpgzip, which
decodes to the text dump's lines. A second boot logs IPC with results: an
IPC and its result mark each other, a mark shows in the dump, a long
search turns the spinner, P selects a kernel event counter."""

import re
import time

from board import run_tests
from test_kmon import screen
from test_kmon_report import decode
from test_kmon_tbuf import StoppedBeforeInit

STATUS = "/?nN=search sj=mark c=clear r=ref F=filter D=dump P=perf <CR>=select"
HOME, DOWN = "\x1b[H", "\x1b[B"
NEW_SEARCH = "/" + "\x08" * 40   # the last pattern erased
CURSOR = "\x1b[33;1m"
FIRST_ROW = 3   # the records' first screen row
CHAIN_MARK = re.compile(r"\x1b\[(\d+);3H\x1b\[33;1m(<\+\+|\+\+>|\+\+\+)\x1b\[m")
SPINNER = re.compile(r"\x1b\[25;80H(.)")


class LoggedBoot(StoppedBeforeInit):
    """The system booted with the LOGGING commands run, stopped again."""

    LOGGING = ()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for command in cls.LOGGING:
            cls.s.run(command)
        cls.b.send("g")
        cls.s.until("KIV: task ")
        time.sleep(0.5)
        cls.b.send(b"\x1b")
        cls.s.prompt()

    def drawn(self, keys, until=STATUS):
        """What the board printed for keys, control sequences and all."""
        time.sleep(0.2)
        self.s.mark = len(self.b.output)
        self.b.send(keys)
        return self.s.until(until)

    def view(self, keys, until=STATUS):
        return screen(self.drawn(keys, until))

    def leave(self):
        time.sleep(0.2)
        self.s.mark = len(self.b.output)
        self.s.run("\x1b")


class Viewer(LoggedBoot):
    LOGGING = ("P*",)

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


class Chains(LoggedBoot):
    """The same boot logging IPC and its results."""

    LOGGING = ("I*", "IR+")

    def frame(self, *keys):
        """The screen drawn after the last of keys (each redraws it): its
        record lines by row, the cursor's row and the chain marks by row."""
        for k in keys:
            out = self.drawn(k)
        drawn = out[out.rindex("\x1b[1;1H"):]
        lines = drawn.split("\n")[2:-1]
        rows = {FIRST_ROW + k: line for k, line in enumerate(lines)}
        (cursor,) = [r for r, line in rows.items() if line.startswith(CURSOR)]
        return rows, cursor, {int(r): m for r, m in CHAIN_MARK.findall(drawn)}

    @staticmethod
    def fields(line):
        return screen(line).split()

    def test_an_ipc_and_its_result_mark_each_other(self):
        rows, result, marks = self.frame("T", HOME, NEW_SEARCH + "answ\r")
        self.assertEqual(self.fields(rows[result])[2], "answ")
        self.assertEqual(list(marks.values()), ["<++"], rows)
        (call,) = marks
        self.assertGreater(call, result, "the IPC is older")
        thread = self.fields(rows[result])[1]
        self.assertEqual(self.fields(rows[call])[1:3], ["ipc:", thread])
        rows, cursor, marks = self.frame(*[DOWN] * (call - result))
        self.assertEqual((cursor, marks), (call, {result: "++>"}))
        self.leave()

    def test_a_mark_shows_in_the_dump(self):
        rows, cursor, _ = self.frame("T", HOME, DOWN, DOWN)
        number = self.fields(rows[cursor])[-1]   # the index column
        self.view("s7")
        self.leave()
        self.s.run("*")
        dump = self.s.run("tbufdumptext\r", 60)
        self.s.run("mode\r")
        self.assertEqual(re.findall(r"^M(\d) +(\d+)\. ", dump, re.M), [("7", number)])
        self.assertGreater(len(re.findall(r"^ {3} *\d+\. ", dump, re.M)), 1000)

    def test_a_long_search_turns_the_spinner_every_128_records(self):
        rows, _, _ = self.frame("T", HOME)
        records = int(self.fields(rows[FIRST_ROW])[-1]) + 1   # the newest's number
        out = self.drawn(NEW_SEARCH + "zzz\r", "reached! ===")
        self.assertIn("End of tracebuffer reached", screen(out))
        spun = "".join(SPINNER.findall(out))
        self.assertGreater(records, 1000)
        self.assertEqual(spun, ("|/-\\" * records)[:(records - 1) // 128])
        self.leave()

    def test_p_selects_a_kernel_event_counter(self):
        self.view("T")
        self.assertIn("2=80000006(on:Page faults)", self.view("P28006"))
        self.assertIn("2=80000006(on:Page faults)", self.view("P2?"), "? keeps it")
        out = self.view("P2800c")   # there are twelve
        self.assertNotIn("2=8000", out)
        self.assertNotIn("Page faults", out)
        self.assertRegex(self.view("P18\r"), r"Perf:ACor 1=[0-9a-f]{5}008\(")
        time.sleep(0.2)
        self.s.mark = len(self.b.output)
        self.s.run("P\x1b")   # Escape at the counter's prompt leaves the viewer


if __name__ == "__main__":
    run_tests()
