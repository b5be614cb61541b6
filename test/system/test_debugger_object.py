"""Boots a test build whose stand-in root pager invokes the debugger object
at its initial slot 10 (protocol -23): it prints on the kernel console in
every group that means the console, names its task and thread and reads
the names back by debug id, asks for debug ids, records an image of its
task, has the kernel memory statistics printed, and gets the error reply of
every malformed request; its trace records come back in the compressed
dump that group 2 op 3 has the debugger write."""

import re
import unittest

import board
from board import run_tests
from test_kmon_report import decode

DEBUGGER_OBJECT = 57
PREFIX = "stand-in: kmon "

# Every malformed request with the reply tag it must get: -1001 too short,
# -39 wrong label, -38 no such operation, -22 invalid, -2 not found.
BAD_REQUESTS = {
    "console op alone": "fc170000",
    "group 3 op alone": "fc170000",
    "wrong label": "ffd90000",
    "console op 9": "ffda0000",
    "group 4": "ffda0000",
    "group 5 op 1": "ffda0000",
    "object without item": "ffea0000",
    "object in an empty slot": "ffea0000",
    "name of no object": "fffe0000",
    "image without a base": "ffea0000",
    "object op 3": "ffea0000",   # a log-event look-up without its name
    "trace text alone": "fc170000",
    "trace values short": "fc170000",
}


class DebuggerObject(board.StandInRun):
    SCENARIO = DEBUGGER_OBJECT

    def test_console_ops_print_in_every_group_that_means_the_console(self):
        self.assertIn("kmon print: A 00000abc 23456 2345 bcd ff 4000000000 BC\n", self.out)
        self.assertEqual(self.line(PREFIX + "print tags="), "00000000")

    def test_names_are_read_back_by_debug_id(self):
        self.assertEqual(self.line(PREFIX + "name tag="), "00000000 long name tag=00000000 ids differ=1")
        self.assertEqual(self.line(PREFIX + "task tag="), "00000005 name=stand-in")
        self.assertEqual(self.line(PREFIX + "renamed task tag="), "00000005 name=renamed")

    def test_a_name_of_20_bytes_keeps_16(self):
        self.assertEqual(self.line(PREFIX + "thread tag="), "00000005 name=abcdefghijklmnop")

    def test_no_object_holds_address_0(self):
        self.assertEqual(self.line(PREFIX + "id at 0 tag="), "00000001 id=ffffffff")

    def test_image_records_are_for_tasks(self):
        self.assertEqual(self.line(PREFIX + "image task tag="), "00000000 thread tag=ffda0000")

    def test_object_records_are_written_through_the_callers_space(self):
        # 100 bytes take one 64-byte record, the first object's (the root factory);
        # skipping all but the last leaves one; a buffer in kernel memory or
        # where the task maps nothing gets -14, too few words -22.
        self.assertEqual(self.line(PREFIX + "records tag="),
                         "00000002 written=1 many=1 rest untouched=1 first kind=7 id high=00000000")
        self.assertEqual(self.line(PREFIX + "last record tag="), "00000002 written=1 following=1")
        self.assertEqual(self.line(PREFIX + "records past the end tag="), "00000002 written=0 following=0")
        self.assertEqual(self.line(PREFIX + "records into the kernel tag="),
                         "fff20000 unmapped tag=fff20000 short tag=ffea0000")

    def test_the_kernel_memory_statistics(self):
        self.assertEqual(self.line(PREFIX + "kmem tag="), "00000000")
        self.assertRegex(self.out, r"Used \d+%, \d+KiB out of \d+KiB of Kmem\n")

    def test_every_malformed_request_gets_its_error(self):
        for what, tag in BAD_REQUESTS.items():
            with self.subTest(what):
                self.assertEqual(self.line(f"{PREFIX}bad {what} tag="), tag)

    def test_log_events_are_found_named_and_switched(self):
        # "drq" is the second event, type 10; an index past the 72 trace
        # points and a switch without a name are malformed.
        self.assertEqual(self.line(PREFIX + "log find tag="),
                         "00000001 type=10 none tag=00000001 type=ffffffff past tag=ffea0000")
        self.assertEqual(self.line(PREFIX + "log name tag="), "00000005 name=Context switch tag=csw")
        self.assertEqual(self.line(PREFIX + "log switch on="),
                         "00000000 off=00000000 name past=ffea0000 no name=ffea0000")

    def test_trace_records_are_written_dumped_compressed_and_cleared(self):
        self.assertEqual(self.line(PREFIX + "trace text="),
                         "00000000 values=00000000 bytes=00000000 dump=00000000 clear=00000000")
        dump = decode(self.raw, self)
        lines = re.findall(r'^ {3} *(\d+)\. .* ke:  .*?(BINDATA|"\w*"(?: [0-9a-f]{8})*) @ [0-9a-f]{8}',
                           dump, re.M)
        self.assertEqual([text for _, text in lines],
                         ["BINDATA", '"abc" 00000001 00000002 00000003', '"hello"'], dump)
        numbers = [int(n) for n, _ in lines]
        self.assertEqual(numbers, [numbers[2] + 2, numbers[2] + 1, numbers[2]])

    def test_an_item_that_is_no_capability_fails_the_ipc(self):
        self.assertEqual(self.line(PREFIX + "bad memory item tag="), "00008000 error=00000008")


if __name__ == "__main__":
    run_tests()
