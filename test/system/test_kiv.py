"""Boots the root task kiv over varda0 in the root task's place: at 128 MiB,
512 MiB and 1 GiB it imports all of varda0's free RAM, sizes its page array
over that RAM and the boot modules, names the user address space and its
command line, and waits in its server loop with the object pool's
deletion interrupt in place, so that the test build's run ends with every
thread blocked. Its command line's unknown options are reported, and a
boot without one says it uses the default."""

import json
import os
import re
import tempfile
import unittest

import board
from board import line_after, run_tests

KIV_LINES = ("KIV: Hello world", "KIV: found ", "KIV: found RAM from ", "KIV: allocated ",
             "KIV: virtual user address space [0-ffffffff]", "KIV: cmdline: ")
REGION = re.compile(r"^\[0:RWX:([0-9a-f]+);([0-9a-f]+)\]$", re.M)
SLACK = 64 * 1024   # what varda0's own pool and kiv's static objects took in between


def first_program_module():
    """The first program kiv starts, in the loader's place."""
    return os.path.join(board.build_dir, "first_program.elf") + ":rom/vorq"


def boot_kiv(memory="512M", **options):
    """Boots the test build with varda0 and kiv and a file module to its end;
    returns what it printed and where the image tool put the modules. The
    first program comes as "rom/vorq" unless a module of that name is given;
    root names the root task's file in the build (kiv.elf unless given)."""
    work_dir = tempfile.mkdtemp(prefix="q7kiv-")
    layout_path = os.path.join(work_dir, "layout.json")
    build = board.build_dir
    modules = options.pop("module", [])
    root = options.pop("root", "kiv.elf")
    modules = [modules] if isinstance(modules, str) else list(modules)
    if not any(m.split(" ")[0].endswith(":rom/vorq") for m in modules):
        modules.append(first_program_module())
    image = board.make_image(build, work_dir, kernel="quarix-test",
                             varda0=os.path.join(build, "varda0.elf"),
                             root=os.path.join(build, root), layout=layout_path,
                             module=modules, **options)
    with open(layout_path) as f:
        layout = json.load(f)
    with board.Board(image, memory=memory, work_dir=work_dir) as b:
        status = b.wait_exit(60)
        out = b.output
    if status != 0:
        raise AssertionError(f"the run ended with {status}:\n{out}")
    return out, layout


def free_ram(out):
    """varda0's free RAM regions as [start, end)."""
    ram = out[out.index("RAM:----"):out.index("IOMEM:----")]
    return [(int(a, 16), int(b, 16) + 1) for a, b in REGION.findall(ram)]


class Startup:
    MEMORY = None

    @classmethod
    def setUpClass(cls):
        module = os.path.join(board.build_dir, "bootstrap.bin")
        cls.out, cls.layout = boot_kiv(cls.MEMORY, root_cmdline="rom/kiv --debug=info", module=module)

    def line(self, prefix):
        return line_after(self, self.out, prefix)

    def test_the_lines_come_after_varda0s_dump_in_order(self):
        at = self.out.index("IOMEM:----")
        for text in KIV_LINES:
            at = self.out.index(text, at)
        self.assertEqual(self.line("KIV: cmdline: "), "rom/kiv --debug=info")
        self.assertNotIn("Kiv::Object_pool: Failed", self.out)
        self.assertNotIn("KIV: is terminating", self.out)
        # varda0 keeps serving once kiv holds all free RAM.
        self.assertNotIn("VARDA0: Out of memory", self.out)
        self.assertNotIn("VARDA0: morecore did not find", self.out)

    def test_all_of_varda0s_free_ram_is_imported(self):
        regions = free_ram(self.out)
        total = sum(end - start for start, end in regions)
        kib = int(re.match(r"(\d+) KByte free memory$", self.line("KIV: found ")).group(1))
        self.assertLessEqual(kib * 1024, total)
        self.assertLess(total - kib * 1024, SLACK)
        lo, hi = (int(x, 16) for x in re.match(r"([0-9a-f]+) to ([0-9a-f]+)$",
                                               self.line("KIV: found RAM from ")).groups())
        self.assertEqual(lo, min(start for start, _ in regions))
        top = max(end for _, end in regions)
        self.assertLessEqual(hi, top)
        self.assertLess(top - hi, SLACK)

    def test_the_modules_lie_on_64_kib_boundaries_in_the_root_tasks_boot_memory(self):
        start, end = self.layout["module_range"]
        owned = re.findall(r"^\[4:RWX:([0-9a-f]+);([0-9a-f]+)\]$", self.out, re.M)
        self.assertEqual([(int(a, 16), int(b, 16) + 1) for a, b in owned], [(start, end)])
        for module in self.layout["modules"]:
            self.assertEqual(module["start"] % 0x10000, 0, module)
            self.assertTrue(start <= module["start"] < module["end"] <= end, module)
        self.assertTrue(start <= self.layout["boot_info"] < end)

    def test_the_page_array_covers_the_ram_and_every_module(self):
        lo, hi = (int(x, 16) for x in re.match(r"([0-9a-f]+) to ([0-9a-f]+)$",
                                               self.line("KIV: found RAM from ")).groups())
        start, end = self.layout["module_range"]
        top = max(hi, (end + 0xfff) & ~0xfff)
        base = min(lo, start & ~0xfff)
        pages = (top - base) >> 12
        m = re.match(r"(\d+) KByte for the page array @0x([0-9a-f]+)$", self.line("KIV: allocated "))
        self.assertEqual(int(m.group(1)), pages * 4 >> 10)
        for module in self.layout["modules"] + [{"start": self.layout["boot_info"], "end": end}]:
            self.assertGreaterEqual(module["start"], base, module)
            self.assertLessEqual(module["end"], base + pages * 4096, module)


class At128M(Startup, unittest.TestCase):
    MEMORY = "128M"


class At512M(Startup, unittest.TestCase):
    MEMORY = "512M"


class At1G(Startup, unittest.TestCase):
    MEMORY = "1G"


class CommandLine(unittest.TestCase):
    def test_unknown_options_are_reported(self):
        out, _ = boot_kiv(root_cmdline='rom/kiv -ab --initx "--debug=info,foo" -- x')
        self.assertIn("KIV: unknown command-line option 'a'\n"
                      "KIV: unknown command-line option 'b'\n"
                      "KIV: unknown command-line option '--initx'\n"
                      "KIV: ignore unknown argument for --debug: 'foo'\n", out)

    def test_the_boot_command_line_stands_in_for_the_modules(self):
        out, _ = boot_kiv(boot_cmdline="rom/kiv --debug=warn")
        self.assertEqual(line_after(self, out, "KIV: cmdline: "), "rom/kiv --debug=warn")

    def test_without_a_command_line_the_default_is_used(self):
        out, _ = boot_kiv()
        self.assertIn("KIV: No command line found, using default!\nKIV: cmdline: \n", out)


if __name__ == "__main__":
    run_tests()
