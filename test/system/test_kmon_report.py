"""Drives the debugger's system report on the release kernel with the root
pager: "Y" in plain text, "Y c" as a uuencoded gzip archive on the serial
line that the host decodes with its own tools (binascii, gzip) to the same
sections (the object dump, whose body goes through the same archive, is
checked with the memory views)."""

import binascii
import gzip
import re
import time

from board import run_tests
from test_kmon import ReleaseStop

SEPARATOR = "-" * 71
HEADINGS = ["Objects:", "Threads [present]:", "Threads [ready]:", "Timeouts:", "Kmem:", "Kernel info:",
            "IPI", "CPU calls", "RCU", "Trace buffer:", "Console output:", "TCBs:", "Done"]
DECODE_HINT = "Decode output with: uudecode -o - logfile | zcat"
ARCHIVE = re.compile(rb"\r\nbegin 644 kmon\.gz\r\n(.*?)\r\n`\r\nend\r\n", re.S)


def decode(raw, test, line_ends="\n"):
    """The text of the first archive in the raw serial bytes, decoded the
    host's way, its CR LF line ends as line_ends; checks the line format on
    the way."""
    m = ARCHIVE.search(raw)
    test.assertIsNotNone(m, raw[-2000:])
    lines = m.group(1).split(b"\r\n")
    for line in lines[:-1]:
        test.assertEqual((len(line), line[:1]), (61, b"M"), line)
    test.assertNotIn(b" ", b"".join(lines), "a zero value written as a blank")
    test.assertNotIn(b"\r", b"".join(lines), "a line end other than CR LF")
    data = b"".join(binascii.a2b_uu(line) for line in lines)
    test.assertEqual(data[:10], bytes.fromhex("1f8b0800000000000003"))
    return gzip.decompress(data).decode("latin-1").replace("\r\n", line_ends)


def sections(text):
    """The report's headings in order, each under its separator line, and
    every section's text by heading."""
    parts = text.split(SEPARATOR + "\n")[1:]
    return [p.split("\n", 1)[0] for p in parts], {p.split("\n", 1)[0]: p for p in parts}


def thread_ids(section):
    return set(re.findall(r"^ *([0-9a-f]+) +\d+(?::\d+)? ", section, re.M))


def dumped_ids(section):
    return set(re.findall(r"thread  : +([0-9a-f]+) <0x", section))


class Report(ReleaseStop):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s.run("*")

    def long(self, line, timeout=60):
        self.sync()
        start = len(self.b.raw_output)
        out = self.s.run(line + "\r", timeout)
        return out, self.b.raw_output[start:]

    def test_the_plain_report_has_every_section(self):
        out, raw = self.long("report")
        headings, parts = sections(out)
        self.assertEqual(headings, HEADINGS)
        self.assertIn("System objects:\n", parts["Objects:"])
        self.assertEqual(dumped_ids(parts["TCBs:"]), thread_ids(parts["Threads [present]:"]))
        self.assertNotIn(DECODE_HINT, out)
        self.assertNotIn(b"begin 644", raw)

    def test_the_compressed_report_decodes_to_the_same_sections(self):
        plain, _ = self.long("report")
        out, raw = self.long("report c")
        self.assertNotIn(b"\r\r\n", raw)
        self.assertIn(DECODE_HINT, out)
        self.assertGreater(raw.index(DECODE_HINT.encode()), raw.index(b"\r\nend\r\n"))
        text = decode(raw, self)
        headings, parts = sections(text)
        self.assertEqual(headings, HEADINGS)
        self.assertEqual(dumped_ids(parts["TCBs:"]), thread_ids(parts["Threads [present]:"]))
        self.assertEqual(thread_ids(parts["Threads [present]:"]),
                         thread_ids(sections(plain)[1]["Threads [present]:"]))
        self.assertEqual(re.findall(r"^[0-9a-f]+ [0-9a-f]+ \[\w+\]", parts["Objects:"], re.M),
                         re.findall(r"^[0-9a-f]+ [0-9a-f]+ \[\w+\]", sections(plain)[1]["Objects:"], re.M))
        # Nothing of the report reached the serial line in plain text.
        self.assertNotIn("System objects:", out)

    def test_the_short_key_with_c_compresses_too(self):
        self.s.run("mode\r")
        try:
            self.sync()
            start = len(self.b.raw_output)
            out = self.s.run("Yc", 60)
            self.assertIn(DECODE_HINT, out)
            self.assertEqual(sections(decode(self.b.raw_output[start:], self))[0], HEADINGS)
        finally:
            self.s.run("*")


if __name__ == "__main__":
    run_tests()
