"""Drives the debugger's thread views on the release kernel with the root
pager: the control block of the thread that entered with its entry
registers and kernel stack, the dump of every thread, a user thread's
saved pc followed into its task, the option that opens the block at every
stop, and the small views of CPUs, RCU, sender lists, cross-CPU calls,
IPIs and a UTCB."""

import re
import time

from board import run_tests
from test_kmon import ReleaseStop

TCB_STATUS = "<CR>=dump <Space>=Disas"
DUMP_STATUS = "e=edit u=disasm D=dump <Space>=mode <CR>=goto addr"


class Threads(ReleaseStop):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s.run("*")

    def long(self, line):
        self.sync()
        return self.s.run(line + "\r")

    def thread_ids(self):
        out = self.long("threadlist p")
        ids = re.findall(r"^ *([0-9a-f]+) +\d+(?::\d+)? ", out, re.M)
        self.assertTrue(ids, out)
        return ids

    def test_the_thread_that_entered(self):
        out = self.view("tcb\r", TCB_STATUS)
        self.assertIn("thread  : ", out)
        self.assertIn("\tCPU: 0:0 ", out)
        self.assertRegex(out, r"Regs \(before debug entry from (kernel|user) mode\):\n r0 ")
        self.assertRegex(out, r"psr=[0-9a-f]{8} tpidr: urw=")
        self.assertRegex(out, r"\n   [0-9a-f]{4}  [0-9a-f]{8}")
        self.assertNotIn("Trap in KMON", self.b.output)
        self.long("\x1b")

    def test_return_in_the_thread_list_opens_the_block(self):
        self.view("list p\r", "<Space>=mode <CR>=select")
        out = self.view("\r", TCB_STATUS)
        self.assertIn("thread  : ", out)
        self.view("\x1b", "<Space>=mode <CR>=select")
        self.long("\x1b")

    def test_threads_in_the_object_list(self):
        status = "<Space>=mode <Tab>=link <CR>=select /=filter"
        self.view("listkobj\r", status)
        out = self.view("/Thread\r", "(Thread)")
        self.assertRegex(out, r"\[Thread\] .*\{KERNEL\} C=0 R=\d+ rdy")
        self.assertRegex(out, r"\[Thread\] \{varda0\} C=0 S=D:[0-9a-f]+ R=\d+")
        self.assertRegex(self.view("S", "): "), r"Thread \([0-9a-f]+\): ")
        self.view("x", status)
        self.assertIn("Utcb-addr: ", self.view("z", "Utcb-addr: "))
        self.view("x", status)
        self.long("\x1b")

    def test_every_thread_dumps_without_a_stop(self):
        for tid in self.thread_ids():
            with self.subTest(thread=tid):
                out = self.long(f"tcbdump {tid}")
                self.assertRegex(out, rf"thread  : +{tid} <0x[0-9a-f]{{8}}>")
                self.assertRegex(out, r"kernel SP=[0-9a-f]{8}\n")
                self.assertRegex(out, r"\n   [0-9a-f]{4}  .*\n")
        self.assertNotIn("Trap in KMON", self.b.output)
        # No thread: nothing from the dump, the view says so.
        self.assertNotIn("thread  :", self.long("tcbdump 0"))
        self.assertIn("Not a thread", self.long("tcb 0"))

    def test_a_user_threads_saved_pc_opens_its_task(self):
        out = self.long("threadlist p")
        m = re.search(r"^ *([0-9a-f]+) +\d+(?::\d+)? +varda0", out, re.M)
        self.assertIsNotNone(m, out)
        out = self.view(f"tcb {m.group(1)}\r", TCB_STATUS)
        pc = re.search(r"PC=([0-9a-f]{8}) USP=", out)
        self.assertIsNotNone(pc, out)
        # End: the frame's psr word; one to the left, its pc.
        self.assertIn("Return frame: PSR", self.view("L", TCB_STATUS))
        self.assertIn("Return frame: PC", self.view("h", TCB_STATUS))
        out = self.view("\r", DUMP_STATUS)
        # The dump's cursor is on the word that holds the pc.
        self.assertRegex(out, rf"d<{int(pc.group(1), 16) & ~3:08x}> task D:[0-9a-f]+")
        self.view("H", TCB_STATUS)
        self.long("\x1b")

    def test_the_block_opens_at_every_stop(self):
        self.long("tcb +")
        self.sync()
        self.b.send("go\r")
        time.sleep(0.5)
        self.b.send(b"\x1b")
        self.s.until(TCB_STATUS)
        self.long("\x1b")
        self.long("tcb -")
        self.sync()
        self.b.send("go\r")
        time.sleep(0.5)
        self.b.send(b"\x1b")
        self.assertNotIn(TCB_STATUS, self.s.prompt())

    def test_the_timeouts(self):
        out = self.long("timeoutsdump")
        self.assertIn("  type           timeout    owner       name\n", out)
        header = "  type           timeout    owner       name\n"
        for line in out[out.index(header) + len(header):].split("\n")[:-1]:
            self.assertRegex(line, r"^  (timeslice |unkn      )   .{12} (  0x[0-9a-f]+|destruct)  ")
        out = self.view("timeouts\r", "<CR>=select owner")
        self.assertIn("timouts: ", out)
        self.long("\x1b")

    def test_cpu_state_rcu_calls_and_ipis(self):
        out = self.long("cpustate a")
        self.assertIn("Registers of CPU 0 (before entering KMON)", out)
        self.assertIn("EXCEPTION: ", out)
        self.assertIn("CPU 40 has not entered KMON", self.long("cpustate 40"))
        out = self.long("rcupdate")
        self.assertIn("RCU--------------------------\nRCU:\n  current batch=#", out)
        self.assertIn("  CPU[ 0]:\n    quiescent batch=#", out)
        self.assertRegex(out, r"    done list:    h=\S+\n")
        self.assertRegex(self.long("cpucalls"), r"CPU00 wait: 0, async: 0, queued: 0\n")
        self.assertRegex(self.long("ipi"), r"CPU00 sent/rcvd: \d+/\d+\n")

    def test_sender_lists_and_utcbs(self):
        ids = self.thread_ids()
        out = self.long(f"senderlist {ids[0]}")
        self.assertRegex(out, rf"Thread \({ids[0]}\): (Nothing in sender list|[0-9a-f]{{2}}: )")
        self.assertNotIn("unknown command", self.long("senderlist"))
        out = self.long(f"z {ids[-1]}")
        self.assertRegex(out, r"Utcb-addr: ")
        self.assertIn("Invalid thread", self.long("z 0"))


if __name__ == "__main__":
    run_tests()
