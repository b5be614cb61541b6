"""Boots test builds whose stand-in root pager invokes the static kernel
objects at its initial capability slots: the kernel log prints through its
output attributes, the interrupt-controller and scheduler objects answer
their info, every bad request gets its error reply, and platform control
restarts the board (QEMU, started with -no-reboot, exits)."""

import os
import unittest

import board
from board import boot_test_image, line_after, run_tests

STATIC_OBJECTS, PLATFORM_RESET, READ_KEYS = 36, 37, 42
NO_INPUT_WARNING = ("\n\x1b[31mKERNEL\x1b[m: Warning: Without -esc / -serial_esc, "
                    "Vlog will not generate input events!\n")

# Every bad request the stand-in makes, with the reply tag it must get:
# -1001 too short, -39 wrong label, -22 invalid, -38 no such opcode,
# -34 out of range, -16 platform opcode 0.
BAD_REQUESTS = {
    "log no words": "fc170000",
    "log wrong label": "ffd90000",
    "log icu no words": "fc170000",
    "log icu bind short": "fc170000",
    "log icu bind no irq": "ffea0000",
    "log icu msi short": "fc170000",
    "log icu set mode short": "fc170000",
    "log icu set mode pin 1": "ffea0000",
    "log icu opcode 7": "ffda0000",
    "icu no words": "fc170000",
    "icu wrong label": "ffd90000",
    "icu bind short": "fc170000",
    "icu bind no irq": "ffea0000",
    "icu unbind no irq": "ffea0000",
    "icu msi": "ffda0000",
    "icu set mode short": "fc170000",
    "icu set mode of the tick": "ffea0000",
    "icu set mode past the lines": "ffea0000",
    "icu opcode 7": "ffda0000",
    "pfc no words": "fc170000",
    "pfc opcode 0": "fff00000",
    "pfc opcode 2": "00000000",
    "pfc opcode 3": "ffda0000",
    "sched no words": "fc170000",
    "sched wrong label": "ffd90000",
    "sched info short": "fc170000",
    "sched info past the cpus": "ffde0000",
    "sched idle short": "fc170000",
    "sched idle no cpu": "ffea0000",
    "sched run thread no item": "ffea0000",
    "sched opcode 3": "ffda0000",
}


def boot_with_stand_in(scenario):
    stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
    return boot_test_image(varda0=stand_in, test_scenario=scenario)


class StaticObjects(board.StandInRun):
    SCENARIO = STATIC_OBJECTS

    def test_the_mapping_database_has_a_level_for_each_page_size(self):
        self.assertIn("MDB: use page size: 30\nMDB: use page size: 21\nMDB: use page size: 12\n",
                      self.out)
        self.assertEqual(self.out.count("MDB: use page size:"), 3)

    def test_the_log_prints_through_its_output_attributes(self):
        # Initially a CR goes out as it is; with 0x08 it becomes a line
        # feed (which the console sends as CR LF); with 0x20 it is dropped.
        self.assertIn("\nlog: a\rb\nlog: a\nb\nlog: ab\n", self.out)
        self.assertEqual(self.line("stand-in: log attributes tag="),
                         "00000004 00000100 00000024 00000008")

    def test_the_objects_answer_their_info(self):
        # The GIC's 160 lines; the board's CPUs (one on the i.MX6UL, two on
        # the i.MX7D) as the map of those online; each one-pin controller
        # has one pin.
        self.assertEqual(self.line("stand-in: icu info tag="), "00000003 00000000 000000a0 00000000")
        self.assertEqual(self.line("stand-in: log icu info tag="), "00000003 00000000 00000001 00000000")
        self.assertEqual(self.line("stand-in: sched icu info tag="),
                         "00000003 00000000 00000001 00000000")
        online = {"imx6ul": "00000001", "imx7d": "00000003"}[board.board_name]
        self.assertEqual(self.line("stand-in: sched info tag="), f"00000003 {online} 00000010 00000002")
        self.assertEqual(self.line("stand-in: sched idle time tag="), "00000002")

    def test_slots_1_to_3_hold_the_own_task_the_root_factory_and_the_thread(self):
        # Capability info of the own task answers label 1 for a filled slot,
        # its own thread's slot 3 among them; the factory's new task (a
        # reply with one item) is in the slot the buffer named.
        self.assertEqual(self.line("stand-in: slots "),
                         "own task=00010000 thread=00010000 created=00000040 new task=00010000")

    def test_every_bad_request_gets_its_error_reply(self):
        for what, tag in BAD_REQUESTS.items():
            with self.subTest(what=what):
                self.assertEqual(self.line(f"stand-in: bad {what} tag="), tag)
        self.assertEqual(self.out.count("stand-in: bad "), len(BAD_REQUESTS))

    def test_capabilities_without_the_rights_refuse_what_changes_things(self):
        # Mapped from the stand-in's own slots with fewer rights: platform
        # control cannot restart the board, the controller neither binds nor
        # sets modes but still answers its info, the log reads no keys
        # without rights bit 0, and the scheduler changes no thread whose
        # capability lacks rights bit 1.
        self.assertEqual(self.line("stand-in: stripped capabilities mapped tag="), "00000000")
        for what in ("reset, ask only", "reset, no rights", "set mode", "bind", "log read",
                     "run thread"):
            with self.subTest(what=what):
                self.assertEqual(self.line(f"stand-in: stripped {what} tag="), "ffff0000")
        self.assertEqual(self.line("stand-in: stripped info tag="),
                         "00000003 00000000 000000a0 00000000")
        self.assertEqual(self.line("stand-in: run thread tag="), "00000000")

    def test_deleting_the_last_capability_of_a_static_object_warns(self):
        # The objects are static: each warns once its last capability is
        # gone (with the full ones went the stripped copies), and the run
        # goes on.
        for warning in ("WARNING: tried to delete kernel scheduler object.\n"
                        "         The system is now useless\n",
                        "WARNING: tried to delete kernel ICU object.\n"
                        "         The system is now useless\n",
                        "WARNING: tried to delete kernel Vlog object.\n"):
            with self.subTest(warning=warning):
                self.assertEqual(self.out.count(warning), 1, self.out)
        self.assertEqual(self.line("stand-in: static objects unmapped tag="), "00000008 left=0")

    def test_a_bind_to_the_log_without_key_input_warns_first(self):
        # Both bind requests warn, the malformed one too.
        self.assertEqual(self.out.count(NO_INPUT_WARNING), 2, self.out)
        self.assertIn(NO_INPUT_WARNING + "stand-in: bad log icu bind short", self.out)


class KeysThroughTheLog(unittest.TestCase):
    def test_keys_typed_on_the_console_are_read_with_return_as_line_feed(self):
        # With the serial escape the UART's receive interrupt feeds the key
        # ring; the log echoes Return as a new line and, with its initial
        # input attributes, reads it as LF.
        stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
        with boot_test_image(varda0=stand_in, test_scenario=READ_KEYS, serial_esc=True) as b:
            b.wait_for("stand-in: reading keys\n", timeout=10)
            b.send("ab\r")
            status = b.wait_exit()
            out = b.output
        self.assertEqual(status, 0, out)
        self.assertIn("stand-in: reading keys\nab\n", out)
        self.assertEqual(line_after(self, out, "stand-in: keys "), "00000061 00000062 0000000a")
        # The reader slept on an IRQ sender bound to the log's pin: the
        # receive interrupt's keys woke it with the binding's label.
        self.assertEqual(line_after(self, out, "stand-in: key irq bind="), "00000000")
        self.assertEqual(line_after(self, out, "stand-in: key irq tag="),
                         "00000000 label=00004b30 later waits=irq")


class PlatformReset(unittest.TestCase):
    def test_platform_control_restarts_the_board(self):
        with boot_with_stand_in(PLATFORM_RESET) as b:
            status = b.wait_exit()
            out = b.output
        self.assertEqual(line_after(self, out, "stand-in: reset with 0 tag="), "ffda0000")
        self.assertEqual(line_after(self, out, "stand-in: reset with 3 words tag="), "ffea0000")
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith("stand-in: resetting\n"), out)


if __name__ == "__main__":
    run_tests()
