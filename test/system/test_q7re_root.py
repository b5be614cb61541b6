"""Boots the release kernel with varda0 and the runtime's test program in
the root task's place: a program linked with the runtime and the C library,
whose pages come from varda0 through its pager gate. It prints through the
kernel log, allocates from the C library's heap, sleeps with a relative and an absolute timeout, takes
capability slots, has the factory make a gate for an object it serves in
the server loop, and a second thread of its task calls that object: a call
with its reply, and a timeout the server arms and fires between requests."""

import os
import unittest

import board
from board import line_after, run_tests

PREFIX = "q7re root: "


class RuntimeInTheRootTasksPlace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pager = os.path.join(board.build_dir, "varda0.elf")
        root = os.path.join(board.build_dir, "q7re_root_test.elf")
        with board.boot_test_image(kernel="quarix", memory="128M", varda0=pager, root=root) as b:
            b.wait_for(PREFIX + "done\n")
            # The server waits for requests and the client for ever.
            cls.status = b.exit_code_within(0.2)
            cls.out = b.output

    def line(self, what):
        return line_after(self, self.out, PREFIX + what)

    def test_it_runs_to_its_end_and_the_board_stays_on(self):
        self.assertIsNone(self.status, self.out)
        self.assertNotIn("VARDA0: Out of memory", self.out)

    def test_it_prints_through_the_c_library_and_the_log(self):
        self.assertIn(f"\n{PREFIX}hello through the C library\n{PREFIX}hello through the log\n",
                      self.out)

    def test_the_kip_comes_from_varda0(self):
        self.assertEqual(self.line("kip mapped="), "1")

    def test_both_sleeps_last_their_time(self):
        self.assertEqual(self.line("relative sleep "),
                         "long enough=1, absolute sleep timed out=1 long enough=1")

    def test_the_c_librarys_heap_lies_in_the_programs_image(self):
        self.assertEqual(self.line("heap "), "blocks=1 zeroed=1 apart=1 large again=1")

    def test_a_freed_slot_is_taken_again(self):
        # The first free slot is 8, behind the seven initial ones.
        self.assertEqual(self.line("slots "), "8 9, after a free 8")

    def test_the_factory_makes_the_gate(self):
        self.assertEqual(self.line("gate valid="), "1 slot=8")
        self.assertEqual(self.line("client started="), "0")

    def test_the_client_call_is_answered_by_the_server_loop(self):
        self.assertEqual(self.line("client call tag="), "00000001 answer=42")

    def test_the_servers_timeout_fires_in_its_loop(self):
        self.assertEqual(self.line("client armed tag="), "00000000")
        self.assertLess(self.out.index(PREFIX + "client armed"),
                        self.out.index(PREFIX + "server timeout fired\n"))
        self.assertEqual(self.line("client asks tag="), "00000002 fired=1 on time=1")


if __name__ == "__main__":
    run_tests()
