"""Boots test builds whose root pager is the vCPU monitor. It turns its own
thread into an extended vCPU and runs a small guest kernel at PL1 in a task
it gives the guest as physical memory: the guest prints by hypercall, turns
on its own translation, touches a page the monitor maps on the stage-2
fault, takes the virtual timer's interrupt through a list register, one
the monitor raises, whose end reaches the monitor, and those of an IRQ
object bound to the vCPU, until it is detached; each rings the vCPU's
doorbell while the guest does not run. A second vCPU thread's
guest overwrites the same system registers while the first waits for its
turns: the first must find its own. Then the requests a monitor must not
get through, and a saved state in HYP mode the kernel must not enter.
Then another thread's messages to the vCPU thread while its guest runs:
each comes to the upcall handler, one that waited meanwhile at the resume.
Then a vCPU thread deleted while its guest runs, and a virtual timer that
the monitor takes as upcalls and passes on to its guest itself."""

import os
import re
import unittest

import board
from board import boot_test_image, line_after, run_tests

TOUR, BAD_INPUT, MESSAGES, KILL, TIMER_UPCALL = 80, 81, 83, 84, 85

# Kernel-object error replies: invalid argument, no right, the resume into
# user mode without a vCPU user task, busy.
EINVAL, EPERM, ENOTASK, EBUSY = "ffea0000", "ffff0000", "fffe0000", "fff00000"
GUEST_BASE = 0x40000000


class MonitorRun:
    """One boot of the monitor with scenario SCENARIO, which must end well."""

    SCENARIO = None

    @classmethod
    def setUpClass(cls):
        monitor = os.path.join(board.build_dir, "vcpu_monitor.elf")
        with boot_test_image(varda0=monitor, test_scenario=cls.SCENARIO) as b:
            cls.status = b.wait_exit(30)
            cls.out = b.output

    def line(self, prefix):
        return line_after(self, self.out, prefix)

    def test_the_run_ends_well(self):
        # Another thread of the monitor may still print as the run ends.
        self.assertEqual(self.status, 0, self.out)
        self.assertIn("vcpu: done\n", self.out)


class GuestTour(MonitorRun, unittest.TestCase):
    SCENARIO = TOUR

    def test_the_thread_becomes_an_extended_vcpu(self):
        self.assertEqual(self.line("monitor: vcpu control "), "00000000 version 00000038 vgic 00000002")

    def test_the_guest_prints_through_its_hypercall_in_guest_kernel_mode(self):
        self.assertIn("guest: hello from the guest kernel\n", self.out)
        self.assertEqual(self.line("guest: mode "), "00000013", "SVC mode, as the monitor started it")

    def test_the_guest_translates_its_own_addresses(self):
        read, sctlr = self.line("guest: alias read ").split(" sctlr ")
        self.assertEqual(read, "600d600d", "the word behind its alias of its RAM")
        self.assertEqual(int(sctlr, 16) & 1, 1, "its MMU is on")

    def test_a_stage2_fault_reaches_the_monitor_with_the_guest_physical_address(self):
        where, err = self.line("monitor: stage-2 fault at ").split(" err ")
        self.assertEqual(int(where, 16), GUEST_BASE + 0x100000)
        self.assertEqual(int(err, 16) >> 26, 0x24, "a data abort from the guest")
        self.assertEqual(self.line("guest: fault page read "), "feedf00d", "the page the monitor mapped")

    def test_the_virtual_timer_interrupt_arrives_through_a_list_register(self):
        irq, taken, word = self.line("guest: timer irq ").replace(" taken ", " ").replace(" timer word ", " ").split()
        self.assertEqual((irq, taken), ("27", "1"))
        # Through the virtual GIC, enabled, and neither pending nor active
        # any more: the guest's end of it completed the kernel's record.
        self.assertEqual(int(word, 16) & 0xf001f, 0x3001b)

    def test_the_guests_end_of_the_monitors_interrupt_reaches_the_monitor(self):
        self.assertEqual(self.line("monitor: guest ended virtual irq "), "40")
        self.assertEqual(self.line("guest: monitor irq "), "40")
        self.assertLess(self.out.index("monitor: guest ended virtual irq"), self.out.index("guest: monitor irq"))

    def test_an_irq_object_bound_to_the_vcpu_raises_the_guests_virtual_interrupt(self):
        self.assertEqual(self.line("monitor: irq object "),
                         "00000040 bound to the vcpu 00000000, to a thread that is no vcpu " + EINVAL)
        # Two triggers, each through a list register once the guest ended
        # the one before.
        self.assertEqual(self.line("guest: device irq "), "45 taken 2")

    def test_the_doorbell_rings_for_an_interrupt_queued_while_the_guest_does_not_run(self):
        # The vCPU's one doorbell slot: a second IRQ object finds it taken.
        self.assertEqual(self.line("monitor: doorbell bound to the listener "),
                         f"00000000 to the vcpu 00000000 a second one {EBUSY}")
        # The device interrupts were raised from the monitor's upcall
        # handler, each one queued for the guest and rung.
        self.assertEqual(self.line("doorbell: rang tag "), "00000000 label 0000d00b")

    def test_a_detach_takes_the_interrupt_back_from_its_list_register(self):
        # Answer 1: an interrupt was taken back; its list register is free
        # again in the guest's saved interface, and it never arrives.
        self.assertEqual(self.line("monitor: detach with the interrupt pending in a list register "),
                         "00010000 lrs free 0000000e then 0000000f")
        self.assertEqual(self.line("guest: irqs after the detach "), "0")

    def test_the_guests_registers_survive_the_other_guests_turns(self):
        changed, rest = self.line("guest: registers changed ").split(" turns seen ")
        turns, other = rest.split(", other guest changed ")
        other_changed, reports = other.split(" in ")
        self.assertEqual(changed, "00000000", "the first guest's registers")
        self.assertEqual(turns, "2")
        self.assertEqual(other_changed, "00000000", "the second guest's registers")
        self.assertGreater(int(reports.split()[0]), 0)


class BadInput(MonitorRun, unittest.TestCase):
    SCENARIO = BAD_INPUT

    def test_a_thread_that_is_no_vcpu_cannot_resume(self):
        self.assertEqual(self.line("bad: resume before control "), EINVAL)

    def test_a_vcpu_state_in_the_wrong_place_is_refused(self):
        line = self.line("bad: control at 0 ")
        self.assertEqual(line, f"{EINVAL} outside {EINVAL} unaligned {EINVAL} past the end {EINVAL} "
                               f"plain past the end {EINVAL}")

    def test_only_the_vcpu_itself_resumes(self):
        self.assertEqual(self.line("bad: resume of another thread "), EINVAL)

    def test_a_resume_into_user_mode_needs_a_user_task(self):
        # The state flags already hold the saved ones: user mode.
        self.assertEqual(self.line("bad: resume without user task "), f"{ENOTASK} state 00000020")
        self.assertEqual(self.line("bad: user task from an empty slot "),
                         f"{EPERM} a thread {EPERM} a task without the control right {EPERM}")

    def test_a_call_with_upcalls_on_is_warned_of_and_carried_out(self):
        # Every call of the run before it had upcalls off: one warning only.
        warnings = re.findall(r"\n\x1b\[31mKERNEL\x1b\[m: Warning: VCPU makes syscall with IRQs enabled: "
                              r"PC=([0-9a-f]+)\n", self.out)
        self.assertEqual(len(warnings), 1, self.out)
        self.assertEqual(self.line("bad: call with upcalls on "), "00008000", "the empty slot's answer")
        self.assertLess(self.out.index("VCPU makes syscall"), self.out.index("bad: call with upcalls on"))

    def test_a_saved_state_in_hyp_mode_starts_the_guest_in_system_mode(self):
        psr = int(self.line("guest: entry psr "), 16)
        self.assertEqual(psr & 0x1f, 0x1f, "system mode instead of HYP")
        self.assertEqual(psr & 0x07000000, 0, "no Jazelle bit, no IT bits outside Thumb state")
        self.assertEqual(psr & 0x1c0, 0x1c0, "its interrupt masks as it asked")


class MessagesToTheVcpu(MonitorRun, unittest.TestCase):
    SCENARIO = MESSAGES

    def upcalls(self):
        return re.findall(r"^monitor: message upcall tag (\w+) label (\w+) words (\w+) (\w+) "
                          r"from the guest (\d) sender waits (\d)$", self.out, re.M)

    def test_each_message_reaches_the_upcall_handler_with_its_label_and_words(self):
        upcalls = self.upcalls()
        # The guest is through once it has seen two of them interrupt it:
        # after three or more, as the first came before or after it started
        # to watch and as the host lets it run between them. The first four
        # are shown.
        self.assertGreaterEqual(len(upcalls), 3, self.out)
        for k, (tag, label, w0, w1, from_guest, _) in enumerate(upcalls):
            with self.subTest(message=k):
                base = 0x1110 * (k + 1)
                self.assertEqual(int(tag, 16), 2, "two words, no error")
                self.assertEqual([int(x, 16) for x in (label, w0, w1)], [base, base + 1, base + 2])
                self.assertEqual(from_guest, "1", "the guest ran, or was to run, when it came")
        # The run may end before the sender prints its last result; it
        # printed the first two before it sent the third.
        results = re.findall(r"^sender: sent \w+ result (\w+)$", self.out, re.M)
        self.assertGreaterEqual(len(results), 2, self.out)
        self.assertEqual(set(results), {"00000002"}, "every send succeeded")

    def test_a_sender_that_waited_meanwhile_is_taken_at_the_resume(self):
        # The second send found the handler busy with the first: it waited,
        # the flag said so, and the resume gave the handler its message
        # instead of the guest the CPU; once it was taken nobody waited.
        first, second = self.upcalls()[:2]
        self.assertEqual(first[5], "1")
        self.assertEqual(second[5], "0")

    def test_a_resume_with_interrupts_off_leaves_the_sender_waiting(self):
        # The handler resumed its own code with the interrupts of the saved
        # state off while the second sender waited: the resume did not take
        # the message, the next one did.
        self.assertEqual(self.line("monitor: resumed with irqs off, sender waits "), "1")
        self.assertLess(self.out.index("monitor: resumed with irqs off"),
                        self.out.index("sender waits 0"))

    def test_the_guest_keeps_its_registers_across_the_message_upcalls(self):
        changed, rest = self.line("guest: registers changed ").split(" turns seen ")
        self.assertEqual(changed, "00000000")
        self.assertEqual(rest.split(",")[0], "2")


class KillRunningVcpu(MonitorRun, unittest.TestCase):
    SCENARIO = KILL

    def test_the_guest_ran_before_its_thread_went(self):
        self.assertTrue(self.line("kill: guest reports ").startswith("1 "), self.out)

    def test_the_thread_and_its_guests_task_give_back_all_kernel_memory(self):
        # The thread let go of the task it ran its guest in.
        self.assertEqual(self.line("kill: kernel memory taken "), "0 freed beyond 0")


class TimerAsUpcalls(MonitorRun, unittest.TestCase):
    SCENARIO = TIMER_UPCALL

    def test_the_timer_interrupt_is_an_upcall_with_the_timer_masked_in_the_guest(self):
        err, ctl, word = self.line("monitor: timer upcall err ").replace(" guest cntv_ctl ", " ") \
            .replace(" timer word ", " ").split()
        err = int(err, 16)
        # The interrupt class with label 27, the old err's bits 16 to 25 kept
        # (here the instruction-length bit of the hypercall before).
        self.assertEqual(err & 0xfc00ffff, 0xf400001b)
        self.assertEqual(err & 0x03ff0000, 0x02000000)
        # Enabled, firing, and masked by the kernel so it stops signalling.
        self.assertEqual(int(ctl, 16), 0x7)
        self.assertEqual(word, "00000000")

    def test_the_monitor_passes_it_on_and_the_guest_ends_it(self):
        self.assertEqual(self.line("monitor: guest ended virtual irq "), "27")
        self.assertTrue(self.line("guest: timer irq ").startswith("27 taken 1"), self.out)


if __name__ == "__main__":
    run_tests()
