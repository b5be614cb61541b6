"""Boots the root task kiv with its services beside the memory: the CPU
hot-plug server sets itself up without a word on both boards, a boot
without VBE information offers no framebuffer, and one whose boot loader
passes VBE blocks of a framebuffer in an unused device window serves it as
"vesa"; video memory above 4 GiB or of the most units the blocks can say
is refused with its message, and kiv goes on."""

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


class VbeBoot(unittest.TestCase):
    FB_LINE = re.compile(r"^  VESAFB: \[C:([0-9a-f]+)\]\[C:([0-9a-f]+)\] @50100000 \(size=800000\)$", re.M)

    def test_the_framebuffer_is_served_as_vesa(self):
        out = boot_kiv(root_cmdline="rom/kiv --debug=info,boot", vbe="0x50100000:0x80")
        m = self.FB_LINE.search(out)
        self.assertIsNotNone(m, out)
        self.assertNotEqual(m.group(1), m.group(2))
        self.assertRegex(out, rf"(?m)^    vesa -> \[C:{m.group(1)}\] ")
        # The line comes with the boot file system, before the dump.
        self.assertLess(m.start(), out.index("KIV: dump of root name space:"))

    def test_what_cannot_be_mapped_is_refused_with_its_message(self):
        for vbe, text in (("0x150000000:0x80", "VESA video memory outside of mappable range\n"),
                          ("0x50000000:0xffff", "Failed to get memory for VESA video memory\n")):
            with self.subTest(vbe=vbe):
                out = boot_kiv(root_cmdline="rom/kiv --debug=info,boot", vbe=vbe)
                # The start-up goes on to the root name space.
                self.assertLess(out.index(text), out.index("KIV: dump of root name space:"))
                self.assertNotIn("VESAFB", out)
                self.assertNotIn("vesa", root_names(out))


if __name__ == "__main__":
    run_tests()
