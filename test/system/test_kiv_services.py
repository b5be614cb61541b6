"""Boots the root task kiv with its services beside the memory: the CPU
hot-plug server sets itself up without a word on both boards, and a boot
without VBE information offers no framebuffer."""

import os
import re
import tempfile
import unittest

import board
from board import run_tests

HOTPLUG_TEXTS = ("Could not query scheduler", "Could not allocate capability for CPU hotplug",
                 "Could not allocate IRQ for CPU hotplug", "Could not attach to CPU hotplug IRQ",
                 "Could not bind CPU hotplug IRQ to scheduler")


def boot_kiv(**options):
    """Boots the test build with varda0 and kiv; returns what it printed."""
    work_dir = tempfile.mkdtemp(prefix="q7kivsvc-")
    build = board.build_dir
    image = board.make_image(build, work_dir, kernel="quarix-test",
                             varda0=os.path.join(build, "varda0.elf"),
                             root=os.path.join(build, "kiv.elf"), **options)
    with board.Board(image, work_dir=work_dir) as b:
        status = b.wait_exit(60)
        out = b.output
    if status != 0:
        raise AssertionError(f"the run ended with {status}:\n{out}")
    return out


def root_names(out):
    """The names of the root name space's dump."""
    dump = out[out.index("KIV: dump of root name space:"):]
    return re.findall(r"^    (\S+) -> ", dump, re.M)


class DefaultBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot_kiv(root_cmdline="rom/kiv --debug=info,boot")

    def test_the_hotplug_server_starts_silently(self):
        self.assertIn("KIV: Hello world", self.out)
        for text in HOTPLUG_TEXTS:
            self.assertNotIn(text, self.out)

    def test_no_framebuffer_without_vbe_blocks(self):
        names = root_names(self.out)
        self.assertIn("mem", names)
        self.assertNotIn("vesa", names)
        self.assertNotIn("VESAFB", self.out)


if __name__ == "__main__":
    run_tests()
