"""Boots a test build whose stand-in root pager makes an IRQ sender and a
semaphore through the root factory. The sender, bound to the stand-in's
own thread, delivers a software trigger as a message with no words and the
binding's label: at once to a receive closed on it, and through the
thread's sender list to a later open wait; with nothing pending a zero
receive timeout ends the wait, and a finite one, on the silent sender or in
a sleep, ends it once its time has passed. The interrupt controller binds it to a
free pin but not to the kernel's tick, and the log binds it to its one
pin. In the own thread's deletion slot it is raised when a gate bound to the
thread goes. The semaphore counts two triggers, gives them to two Downs
and fails a third with a zero timeout."""

import board
from board import run_tests

IRQ_OBJECTS = 43
ONE_ITEM = "00000040"        # the factory's reply {label 0, no words, one item}
ERROR = "00008000"
RCV_TIMEOUT = "00000003"
LABEL = "00001230"


class IrqObjects(board.StandInRun):
    SCENARIO = IRQ_OBJECTS

    def test_the_sender_is_created_unbound(self):
        # Detaching a sender bound to nothing answers label -2.
        self.assertEqual(self.line("irq: create="), f"{ONE_ITEM} unbound detach=fffe0000")

    def test_the_own_thread_binds(self):
        self.assertEqual(self.line("irq: bind="), "00000000")

    def test_a_trigger_arrives_as_a_message_with_the_label(self):
        self.assertEqual(self.line("irq: closed="),
                         f"00000000 label={LABEL} queued=00000000 label={LABEL} "
                         f"none={ERROR} error={RCV_TIMEOUT}")

    def test_a_finite_receive_timeout_ends_the_wait_in_time(self):
        self.assertEqual(self.line("irq: timed"),
                         f" wait={ERROR} error={RCV_TIMEOUT} early=0 sleep={ERROR} error={RCV_TIMEOUT} early=0")

    def test_the_interrupt_controllers_bind_it_but_keep_the_kernel_pins(self):
        # The tick's pin is never free: the bind fails, and an unbind that
        # names the sender there touches nothing; GPT1's pin takes it.
        self.assertEqual(self.line("irq: icu tick="),
                         "ffea0000 gpt=00000000 tick unbind=00000000 unbind=00000000")
        # The log has one pin, 0.
        self.assertEqual(self.line("irq: log bind="), "00000000 pin 1=ffea0000 unbind=00000000")

    def test_detach_and_deletion(self):
        # The own task's unmap answers its three words.
        self.assertEqual(self.line("irq: detach="), "00000000 drop=00000003")

    def test_a_gate_that_goes_raises_the_deletion_irq_of_its_thread(self):
        # The sender sits in the own thread's deletion slot (a second
        # register finds it taken, -16); nothing is pending until the gate
        # bound to the thread goes.
        self.assertEqual(self.line("irq: delete irq register="),
                         f"00000000 again=fff00000 before={ERROR} gate drop=00000003 "
                         f"raised=00000000 label={LABEL} drop=00000003")

    def test_the_semaphore_counts_triggers(self):
        self.assertEqual(self.line("sem: create="), ONE_ITEM)
        self.assertEqual(self.line("sem: downs="),
                         f"00000000 00000000 empty={ERROR} error={RCV_TIMEOUT} drop=00000003")


if __name__ == "__main__":
    run_tests()
