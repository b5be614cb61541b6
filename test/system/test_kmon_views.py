"""Drives the debugger's views of kernel objects on the release kernel with
the root pager: the task list with the root pager's name, reference count
and image, the object list in its three modes with a filter and a bad
expression, one object by address, a task's capability table, the IRQ
list and the thread lists with their sort modes and CPU choice."""

import re

from board import run_tests
from test_kmon import ReleaseStop, kmon_short, screen

LIST_STATUS = "<Space>=mode <Tab>=link <CR>=select /=filter"
THREAD_STATUS = "<Space>=mode <CR>=select"
HOME = "\x1b[H"


class Views(ReleaseStop):
    @classmethod
    def setUpClass(cls):
        kmon_short[0] = True
        super().setUpClass()

    def run_keys(self, keys):
        """Sends keys and returns the screen up to the next prompt."""
        self.sync()
        return self.s.run(keys)

    def leave(self, keys="\x1b"):
        return self.run_keys(keys)

    def filtered(self, keys, text):
        """Opens a list with keys and filters it for text."""
        self.view(keys, LIST_STATUS)
        return self.view(f"/{text}\r", f"({text})")

    def test_the_task_list_names_the_tasks(self):
        out = self.view("s", LIST_STATUS)
        self.assertRegex(out, r"\n +[0-9a-f]+ [0-9a-f]{8} \[Task\] {KERNEL} R=\d+")
        self.assertRegex(out, r"\n +[0-9a-f]+ [0-9a-f]{8} \[Task\] {varda0} R=\d+")
        self.assertIn("[Objects]", out)
        self.leave()
        self.filtered("s", "varda0")
        # Return shows the space view with the image varda0 recorded.
        out = self.view("\r", "image: ")
        out += screen(self.s.until("\n"))
        self.assertRegex(out, r"Space 0x[0-9a-f]{8} \(Kobject\*\)0x[0-9a-f]{8}")
        self.assertRegex(out, r"  mem usage: \d+ \(\d+KB\) ")
        self.assertRegex(out, r"  image: varda0@0x[0-9a-f]+\n")
        self.view("x", LIST_STATUS)
        self.leave()

    def test_the_object_list_cycles_its_modes_and_filters(self):
        self.assertIn("[ALL]", self.view("Q", LIST_STATUS))
        self.assertIn("[IRQs]", self.view(" ", LIST_STATUS))
        out = self.view(" ", LIST_STATUS)
        self.assertIn("[Tasks + Threads]", out)
        self.assertIn("[Thread]", out)
        self.assertIn("[ALL]", self.view(" ", LIST_STATUS))
        out = self.view("/Thread\r", "(Thread)")
        lines = [l for l in out.split("\n") if re.match(r" +[0-9a-f]+ [0-9a-f]{8} \[", l)]
        self.assertTrue(lines)
        self.assertTrue(all("Thread" in l for l in lines), lines)
        self.assertIn("Error in regexp", self.view("/(\r", "Error in regexp"))
        self.view("x", LIST_STATUS)
        self.leave()

    def test_one_object_by_its_address(self):
        out = self.filtered("s", "varda0")
        addr = re.search(r" [0-9a-f]+ ([0-9a-f]{8}) \[Task\] {varda0}", out).group(1)
        self.leave()
        out = self.run_keys("K" + addr)
        self.assertRegex(out, r"  image: varda0@0x[0-9a-f]+\n")
        self.assertIn("Not a kobj.", self.run_keys("K00000010"))

    def test_a_tasks_capability_table(self):
        self.filtered("s", "varda0")
        out = self.view("o", "objs: ")
        out += screen(self.s.until("<Space>=mode"))
        # Slot 1, the task itself, in row 0, column 2; other cells dashes.
        row0 = re.search(r"\n?(000000 .*)\n", out).group(1)
        cells = [row0[7 + 17 * i:7 + 17 * i + 16] for i in range(4)]
        self.assertEqual(cells[0], "       --       ")
        self.assertRegex(cells[1], r"[0-9a-f]{5}[D-][S-][W-] Task")
        out = self.view(" ", "<Space>=mode")
        self.assertRegex(out, r"000000 +-- +f[0-9a-f]{7} ")
        self.view(HOME, LIST_STATUS)
        self.leave()

    def test_the_irq_list(self):
        out = self.run_keys("Rl")
        self.assertRegex(out, r"\nIRQ [0-9a-f]{2}/\d{2}\n")

    def test_the_thread_lists(self):
        out = self.view("lp", THREAD_STATUS)
        self.assertIn("   id  cpu    name             pr     sp  wait    to", out)
        self.assertRegex(out, r"\n +[0-9a-f]+   0     varda0 ")
        self.assertIn("(unsorted)", out)
        self.assertIn("(prio-sorted)", self.view(" ", THREAD_STATUS))
        self.leave()
        out = self.view("lr", THREAD_STATUS)
        self.assertIn("ready list", out)
        self.leave()
        self.assertIn("CPU 4294967295 is not online!", self.run_keys("lc-1\r"))
        self.assertIn("CPU 40 is not online!", self.run_keys("lc40\r"))
        kmon_short[0] = False
        self.run_keys("*")
        out = self.run_keys("threadlist p\r")
        kmon_short[0] = True
        self.run_keys("mode\r")
        self.assertRegex(out, r"\n +[0-9a-f]+   0     varda0 .*\n")


if __name__ == "__main__":
    run_tests()
