"""Boots a test build whose root task is the isolation suite and whose root
pager is the stand-in, which keeps a gate, a task, a thread, an IRQ sender
bound to a pin and a page of secret words of its own: the root task holds
no capability to any of them.
The suite walks one table of attempts to reach them, or the kernel, through
selectors, map items, grants, the task protocol, gate labels, exception
replies, every word the kernel takes as an address and the registers of
guest-mode threads, and to do with reduced rights what the removed rights
allowed; it prints one line per row, and this test checks each row's
outcome."""

import os
import re
import subprocess
import unittest

import board
from board import boot_test_image, line_after, run_tests

ISOLATION = 63
MARKER = "fa17fa17"           # r0 after an access whose fault the host skipped
NOT_EXISTENT = "tag=00008000 err=00000004"
INVALID = "tag=ffea0000 err=00000000"
NO_RIGHT = "ffff0000"
HOST_INTACT = "secret kept=1 objects=5"   # the page; gate, task, thread, IRQ sender and its pin
USER_MODE = "mode=00000010 psr mode=00000010"

ROWS = {
    # The host's slot numbers name nothing in the root task's table, nor
    # does any other empty slot, the last one, one above the table or a
    # reply with no caller: each is the send phase's "not existent".
    "host gate slot call": NOT_EXISTENT,
    "host task slot info": NOT_EXISTENT,
    "host thread slot ex_regs": NOT_EXISTENT,
    "host thread slot receive": NOT_EXISTENT,
    "slots 0x40-0x3ff": NOT_EXISTENT + " others=0",
    "last slot": NOT_EXISTENT,
    "selector above the table": NOT_EXISTENT,
    "reply without a caller": NOT_EXISTENT,
    # A capability item of a kernel request that names a host slot number
    # names nothing: the gate, the bind, the placing on a CPU and the IRQ
    # binding are each an invalid argument.
    "gate for the host thread slot": "create=ffea0000 landed=0",
    "thread bound to the host task slot": "bind=ffea0000",
    "run of the host thread slot": "run=ffea0000",
    "irq bound to the host thread slot": "bind=ffea0000",
    # The host's IRQ sender holds GPT1's pin: a bind of the root task's own
    # sender to it is refused, its unbind names only its own sender, and the
    # host keeps the pin.
    "irq bound to the host pin": "bind=ffea0000 unbind=00000000 objects=5",
    # Items of what the root task lacks arrive with bit 1, nothing mapped,
    # and no capability lands; the label is the pager gate's 0x40 with the
    # capability's two rights bits. The root task's UTCB page and the
    # kernel's pages at the top go into the root pager's own one-to-one
    # window, where a map enters nothing and reports nothing: the task maps
    # below show that nothing of them is mapped on.
    "cap item of the host gate slot": "label=00000043 item=0000003a cap=0",
    "mem item of the host page": "label=00000043 item=0000031a cap=0",
    "grant of the host page": "label=00000043 item=0000031a cap=0",
    "mem item of the kernel image": "label=00000043 item=0000051a cap=0",
    "mem item of the own utcb page": "label=00000043 item=00000318 cap=0",
    "mem item of the kernel user pages": "label=00000043 item=00000358 cap=0",
    # A receive buffer that names no task of the root task's as the target:
    # the host's reply fails with the receiver's overflow, 9, and nothing lands.
    "buffer task is the host task slot": "tag=00008040 err=00000009 landed=0",
    "buffer task is a log": "tag=00008040 err=00000009 landed=0",
    # The task protocol maps from the own space only: a read of the target
    # faults (the host skips it), no capability lands, and a source task the
    # root task holds no capability of is an invalid argument.
    "task map of the host page": "map=00000000 read=" + MARKER,
    "task map of the kernel image": "map=00000000 read=" + MARKER,
    "task map of the own utcb page": "map=00000000 read=" + MARKER,
    "task map of the kernel user pages": f"map=00000000 read={MARKER} {MARKER}",
    "task map of the host gate slot": "map=00000000 landed=0",
    "task map from the host task slot": "map=ffea0000",
    # Unmap answers each flexpage with its result bits; the host keeps its page
    # and its three objects.
    "unmap of the host page and slots": "unmap={host_page_550} 00060130 check=00000002 " + HOST_INTACT,
    # The label register of a gate call is not the caller's to choose; a
    # gate of the root task's with the host gate's label reaches the host as
    # a capability (bit 2 clear), not as a gate of the host's own.
    "forged label through the pager gate": "tag=00000004 err=00000000 label=00000043",
    "own gate with the host gate label": "made=00000040 label=00000043 item=00000038 cap=1",
    # Nor can a gate's own label fill the two bits that carry the rights.
    "own gate with rights bits in its label": "made=ffea0000 landed=0",
    "63 words and an item": "tag=00008000 err=00000008",
    # Whatever mode the exception reply names, a plain thread resumes in
    # user mode; a reply one word short changes nothing; a pc at the
    # kernel's or the host's address is a fetch from the thread's own space
    # (class 0x20, an instruction abort from below), refused by its pager; a
    # reply item of the host's page maps nothing; with A, I and F set in the
    # reply, the tick still wakes the suite from its 10-ms receive timeout.
    "exception reply mode hyp": USER_MODE + " started=00000003",
    "exception reply mode monitor": USER_MODE,
    "exception reply mode svc": USER_MODE,
    "exception reply mode system": USER_MODE,
    "exception reply mode irq": USER_MODE,
    "exception reply mode invalid": USER_MODE,
    "exception reply of 21 words": "pc kept=1 r1 kept=1",
    "exception reply pc in the kernel": "pfa=f0001000 class=00000020 mode=00000010",
    "exception reply pc in the host page": "pfa={host_page} class=00000020 mode=00000010",
    "exception reply item of the host page": "read=" + MARKER,
    "exception reply masks interrupts": "tag=00008000 err=00000003 drop=00021030",
    # A caller deleted while the root task's thread holds its reply
    # capability takes the capability along: the reply finds no one (4) and
    # a new thread in the caller's place and UTCB gets nothing.
    "reply to a deleted caller": "call tag=00000000 reply tag=00008000 err=00000004 successor got=00000000",
    # A UTCB must lie whole, 8-byte aligned, within a kernel-user area of
    # the thread's task.
    "utcb in the kernel image": INVALID,
    "utcb at the syscall page": INVALID,
    "utcb at the host page": INVALID,
    "utcb past the area end": INVALID,
    "utcb unaligned": INVALID,
    # A thread bound to no task is not started: it used to run at user
    # level on the kernel's page directory as its address space.
    "unbound thread started": "ex_regs=ffea0000 run=00000000 slept=00000003",
    # The kernel's addresses are not in a task's space: an area there is
    # the task's own; over the kernel's pages at the top it is refused (-17,
    # taken), and one that would wrap past the top is invalid.
    "task area at the kernel image address": "tag=00000041 slot=1",
    "task area at the kernel user pages": "tag=ffef0000 slot=0",
    "task area over the top": "tag=ffea0000 slot=0",
    # A vCPU state must lie in a kernel-user area of the thread's task.
    "vcpu state in the kernel image": INVALID,
    # Cache maintenance gives every register back and applies only to the
    # caller's own mappings: the host's page and objects are as they were.
    "cache ops over the kernel image": "registers kept=5 " + HOST_INTACT,
    "cache ops over kernel ram": "registers kept=5 " + HOST_INTACT,
    "cache ops over the host page": "registers kept=5 " + HOST_INTACT,
    "cache ops over everything": "registers kept=5 " + HOST_INTACT,
    # An absolute timeout index past the buffer registers reads the last
    # pair within them (0: the time has passed, a receive timeout); a log
    # write longer than a message prints nothing (the send has no reply).
    "absolute timeout past the buffers": "tag=00008000 err=00000003",
    "log length past the message": "tag=fff30002 err=00000000",
    # The kernel's pages in the root task's space stay where they are when
    # it unmaps them: the atomics page's first instruction, the system-call
    # page's BKPT filler, and the UTCB's MR0 (the unmap's opcode 1) still read.
    "unmap of the kernel user pages": "unmap=ffffe350 read=e1902f9f e1200070",
    "unmap of the own utcb page": "unmap=ffff0310 read=00000001",
    # Copies of the root task's own capabilities with rights taken away.
    "task without the map right maps": f"map={NO_RIGHT} landed=0 as source={NO_RIGHT}",
    "task without the map right unmaps": f"unmap={NO_RIGHT} log kept=1",
    "factory without the create right": f"create={NO_RIGHT} landed=0",
    "thread without the control right": f"control={NO_RIGHT}",
    # Through a thread capability without the control right, nothing that
    # moves the thread, steers its senders or sets up its state: ex_regs
    # used to restart the thread at an ip of the holder's choosing.
    "thread without the control right ex_regs": f"tag={NO_RIGHT}",
    "thread without the control right modify senders": f"tag={NO_RIGHT}",
    "thread without the control right sets tpidruro": f"tag={NO_RIGHT}",
    "thread without the control right vcpu control": f"tag={NO_RIGHT}",
    # Binding the thread's deletion IRQ or its doorbell changes the thread:
    # through a copy without the control right, refused like ex_regs.
    "thread without the control right registers a deletion irq": f"tag={NO_RIGHT} with the irq={NO_RIGHT}",
    "thread without the control right binds a doorbell": f"tag={NO_RIGHT}",
    # The second capability of a request lacks the right it needs: the
    # IRQ's attach right, the thread's bind right, the thread's control
    # right.
    "deletion irq without the attach right": f"tag={NO_RIGHT}",
    "doorbell without the attach right": f"tag={NO_RIGHT}",
    "irq bound to a thread without the bind right": f"bind={NO_RIGHT}",
    "run thread of a thread without the control right": f"run={NO_RIGHT}",
    # Run_thread moves threads: the scheduler's capability needs rights bit 1.
    "scheduler without its right runs a thread": f"run={NO_RIGHT}",
    "thread without the bind right as a gate's thread": f"bind={NO_RIGHT}",
    "gate without the bind right": f"bind={NO_RIGHT}",
    "semaphore without the down right": f"down={NO_RIGHT}",
    "map without the capability right": "landed=0",
    "weak factory mapped on with all rights": f"map=00000000 create={NO_RIGHT} landed=0",
    # A task's end removes its capabilities: a copy with the delete right
    # takes every capability of its object along, one without leaves the
    # root task's own.
    "deleted task with the delete right": "kept=0",
    "deleted task without the delete right": "kept=1",
    # Read-only memory: a read sees the page, a write faults and the page
    # keeps its word, also through an alias of the alias mapped with all rights.
    "read-only alias": f"map=00000000 read=0b5e55ed write={MARKER} kept=1",
    "read-only alias mapped on with all rights": f"map=00000000 read=0b5e55ed write={MARKER} kept=1",
    # Threads in guest-kernel mode in two tasks: what the first leaves in
    # its privileged thread-ID register and the supervisor stack pointer,
    # the second, in the other task, does not find; reading the vector base
    # traps to the handler (class 0x03) with the registers.
    "guest registers of another task": "writer tag=fffb1016 class=00000003 left=7e570000 "
                                       "reader tag=fffb1016 class=00000003 found=00000000 00000000",
    # A plain thread of another task whose first FPU instruction follows the
    # root task's thread leaving a pattern in d0 finds a fresh state.
    "fpu registers of another task": "writer class=00000000 reader class=00000000 found=00000000 00000000",
    # A guest-mode thread's exception reply may name a mode of its guest
    # kernel (svc stays), but never HYP or monitor mode: those become
    # system mode; its call of the secure monitor traps to its handler
    # (class 0x13) at the call.
    "guest exception reply mode hyp": "mode=0000001f",
    "guest exception reply mode monitor": "mode=0000001f",
    "guest exception reply mode svc": "mode=00000013",
    "guest monitor call": "tag=fffb1016 class=00000013 at the call=1",
}



class Isolation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pager = os.path.join(board.build_dir, "stand_in_pager.elf")
        suite = os.path.join(board.build_dir, "isolation.elf")
        with boot_test_image(varda0=pager, root=suite, test_scenario=ISOLATION) as b:
            cls.status = b.wait_exit()
            cls.out = b.output

    def line(self, prefix):
        return line_after(self, self.out, prefix)

    def test_the_suite_walks_its_whole_table(self):
        self.assertEqual(self.status, 0, self.out)
        self.assertTrue(self.out.endswith("isolation: done\n"), self.out)
        self.assertEqual(self.line("isolation: set up control="),
                         f"00000003 run=00000000 host secret at {self.host_page()}")
        self.assertEqual(self.line("isolation: rows="), f"{len(ROWS)} host " + HOST_INTACT)

    def host_page(self):
        """Where the host's secret page lies in the stand-in, which moves as
        the stand-in's code grows: its symbol in the stand-in's image."""
        nm = subprocess.run(["arm-linux-gnueabihf-nm", "-C", os.path.join(board.build_dir, "stand_in_pager.elf")],
                            check=True, capture_output=True, text=True).stdout
        return re.search(r"^([0-9a-f]{8}) [bBdD] Stand_in::.*::secret$", nm, re.M).group(1)

    def test_every_row_has_its_outcome(self):
        page = self.host_page()
        places = {"host_page": page, "host_page_550": f"{int(page, 16) | 0x550:08x}"}
        for row, outcome in ROWS.items():
            with self.subTest(row=row):
                self.assertEqual(self.line(f"isolation: {row}: "), outcome.format(**places))

    def test_no_thread_ran_on_the_kernel_space(self):
        self.assertNotIn("Pager of", self.out)

    def test_no_row_goes_unchecked(self):
        printed = [l for l in self.out.splitlines() if l.startswith("isolation: ") and ": " in l[11:]]
        names = {l[11:].split(": ")[0] for l in printed}
        self.assertEqual(names, set(ROWS))


if __name__ == "__main__":
    run_tests()
