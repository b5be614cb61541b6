"""Boots kiv's test build with the backtrace server rom/ferlo and a victim
that dies of a null-pointer write three calls deep: the loader's fault
report, then one line per frame with function, file and line down to
main, then the program's end with 68. Run twice, the second victim's
frames come out the same from the server's cached file; a victim that
jumps into anonymous memory ("[anon]", no file) gets "unknown" and the
offset in that region for that frame; one whose sp points at no memory
still gets its first frame and its end. The dynamically linked victim
dies of a bad pointer inside the C library: its frame there names the
interpreter as the loader loaded it, rom/libld-q7.so.1, at a run-time
address apart from the link-time one, and the unwinding goes on through
it to the victim's own frames. A frame of the language run time, which
calls back into the victim, names rom/exrt.so, the library the dynamic
loader mapped, and the walk goes on through it. The release root task takes no such
option."""

import os
import re
import subprocess
import unittest

import board
from board import run_tests
from test_kiv import boot_kiv

FRAME = re.compile(r"^#(\d+) 0x([0-9a-f]{8})(?: = 0x([0-9a-f]+)@(\S+))?: (.*)$", re.M)
EXIT_68 = re.compile(r"^KIV: task [0-9a-f]+ exited with 68$", re.M)
# A caller's frame shows the line of its call.
VICTIM_FRAMES = ["crash_here() at ./victim.c:12", "middle() at ./victim.c:17",
                 "outer() at ./victim.c:23", "main() at ./victim.c:53"]


def boot(runs=1, args="", root="kiv-test.elf", victim="bt_victim", libraries=()):
    build = board.build_dir
    modules = [f"{os.path.join(build, 'vorq.elf')}:rom/vorq",
               f"{os.path.join(build, 'ferlo.elf')}:rom/ferlo",
               f"{os.path.join(build, victim + '.elf')}:rom/{victim}"]
    modules += [f"{os.path.join(build, file)}:rom/{name}" for file, name in libraries]
    out, _ = boot_kiv(root=root, module=modules,
                      root_cmdline=f"rom/kiv --with-ferlo={runs} --init=rom/{victim} {args}")
    return out


def frames(text):
    return [m.groups() for m in FRAME.finditer(text)]


def symbol(path, name):
    """The address of a function in a file of the build."""
    out = subprocess.run(["arm-linux-gnueabihf-nm", path], check=True,
                               capture_output=True, text=True).stdout
    return int(re.search(rf"^([0-9a-f]+) T {name}$", out, re.M).group(1), 16)


class Victim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot(runs=2)
        runs = cls.out.split("bt_victim: crashing 3 calls deep\n")
        cls.runs = runs[1:]

    def test_each_run_reports_then_prints_the_frames_then_ends_with_68(self):
        self.assertEqual(len(self.runs), 2, self.out)
        for run in self.runs:
            report = run.find("Fatal signal: Segmentation fault")
            first = run.find("#0 0x")
            end = EXIT_68.search(run)
            self.assertTrue(0 <= report < first, run)
            self.assertIsNotNone(end, run)
            self.assertLess(first, end.start(), run)

    def test_the_frames_name_function_file_and_line_down_to_main(self):
        got = frames(self.runs[0])
        self.assertGreaterEqual(len(got), len(VICTIM_FRAMES), self.runs[0])
        for i, want in enumerate(VICTIM_FRAMES):
            number, run_time, link_time, name, what = got[i]
            self.assertEqual(int(number), i)
            self.assertEqual(name, "rom/bt_victim")
            # A static program runs at its link addresses.
            self.assertEqual(int(run_time, 16), int(link_time, 16))
            self.assertEqual(what, want)
        crash = symbol(os.path.join(board.build_dir, "bt_victim.elf"), "crash_here")
        self.assertTrue(0 < int(got[0][1], 16) - crash < 0x80, got[0])

    def test_the_second_victim_gets_the_same_frames(self):
        self.assertEqual(frames(self.runs[0]), frames(self.runs[1]))


class Anonymous_frame(unittest.TestCase):
    def test_a_frame_in_anonymous_memory_is_unknown(self):
        out = boot(args="anon")
        jump = re.search(r"bt_victim: jumping to 0x([0-9a-f]+)\n", out)
        self.assertIsNotNone(jump, out)
        got = frames(out[jump.end():])
        self.assertTrue(got, out)
        self.assertEqual(got[0], ("0", "%08x" % int(jump.group(1), 16), "0", "[anon]", "unknown"))
        self.assertRegex(out[jump.end():], EXIT_68)


class Wild_stack(unittest.TestCase):
    def test_the_frames_so_far_stand_and_the_program_still_ends(self):
        out = boot(args="wild")
        start = out.index("bt_victim: a wild stack\n")
        got = frames(out[start:])
        self.assertTrue(got, out)
        self.assertEqual(got[0][4], "crash_with_a_wild_stack() at ./victim.c:43")
        self.assertRegex(out[start:], EXIT_68)


class Dynamic_victim(unittest.TestCase):
    LIBRARIES = [("libc.so.1", "libld-q7.so.1"), ("libc.so.1", "libc.so.1"),
                 ("exrt/exrt.so", "exrt.so")]

    def frames_after(self, says, args=""):
        """The frames the victim gets after it said so, and that it ends with 68."""
        out = boot(victim="bt_victim_dyn", args=args, libraries=self.LIBRARIES)
        start = out.index(says)
        self.assertRegex(out[start:], EXIT_68)
        return frames(out[start:]), out

    def test_the_frames_in_the_c_library_name_the_interpreter(self):
        got, out = self.frames_after("bt_victim_dyn: measuring 0x10\n")
        self.assertGreaterEqual(len(got), 3, out)
        number, run_time, link_time, name, what = got[0]
        self.assertEqual((number, name), ("0", "rom/libld-q7.so.1"), got[0])
        self.assertRegex(what, r"^strlen\(\) at \S+/strlen\.c:\d+$")
        # Shared, so loaded elsewhere than it was linked for.
        self.assertNotEqual(int(run_time, 16), int(link_time, 16))
        self.assertEqual([(f[0], f[3], f[4]) for f in got[1:3]],
                         [("1", "rom/bt_victim_dyn", "measure() at ./victim_dyn.c:20"),
                          ("2", "rom/bt_victim_dyn", "main() at ./victim_dyn.c:40")])

    def test_a_frame_in_the_language_run_time_names_exrt_so(self):
        got, out = self.frames_after("bt_victim_dyn: constructing at 0x10\n", args="construct")
        self.assertGreaterEqual(len(got), 4, out)
        self.assertEqual((got[0][3], got[0][4]), ("rom/bt_victim_dyn", "construct() at ./victim_dyn.c:25"))
        number, run_time, link_time, name, what = got[1]
        # The library carries no line information for it: its symbol.
        self.assertEqual((number, name), ("1", "rom/exrt.so"), got[1])
        self.assertRegex(what, r"^__cxa_vec_ctor\(\)\+0x[0-9a-f]+$")
        self.assertNotEqual(int(run_time, 16), int(link_time, 16))
        # The walk goes on through the library's own unwind tables.
        self.assertEqual([(f[3], f[4]) for f in got[2:4]],
                         [("rom/bt_victim_dyn", "build() at ./victim_dyn.c:32"),
                          ("rom/bt_victim_dyn", "main() at ./victim_dyn.c:38")])


class Release_root_task(unittest.TestCase):
    def test_never_starts_a_backtrace_server(self):
        out = boot(root="kiv.elf")
        self.assertNotIn("Starting: rom/ferlo", out)
        self.assertNotIn("#0 0x", out)
        self.assertRegex(out, r"KIV: task [0-9a-f]+ exited with 139\n")


if __name__ == "__main__":
    run_tests()
