"""Boots the image on boards with little RAM: the boot loader places itself
where it is out of the way of what it loads, and on a board too small for
the system it says so on the serial line instead of hanging."""

import re
import unittest

from board import boot_test_image, run_tests

END_OF_BOOT = "Timer calibration done.\n"
TOO_LITTLE = re.compile(r"^bootstrap: (\d+) MiB of RAM at 80000000; the system needs at least "
                        r"(\d+) MiB \(its images end at [0-9a-f]{8}, with the kernel's memory "
                        r"above\)\n$")


def least_ram_named(memory):
    """Boots with too little RAM; returns the least (in MiB) the loader names."""
    with boot_test_image(memory=memory) as b:
        b.wait_for("above)\n", timeout=10)
        rc = b.exit_code_within(0.3)
        out = b.output
    if rc is not None:
        raise AssertionError(f"the loader stops, the board stays on; it ended with {rc}:\n{out}")
    m = TOO_LITTLE.match(out)
    if not m or f"{m.group(1)}M" != memory:
        raise AssertionError(f"no refusal for {memory}:\n{out}")
    return int(m.group(2))


class SmallBoards(unittest.TestCase):
    def test_64_mib_boots_with_kernel_memory_for_its_size(self):
        with boot_test_image(memory="64M") as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            self.assertIn("\nReserved 6 MiB as kernel memory.\n", b.output)
            self.assertIn(END_OF_BOOT, b.output)

    def test_the_least_ram_named_boots_and_one_mib_less_does_not(self):
        least = least_ram_named("2M")
        self.assertGreaterEqual(least, 4, "the kernel's 2-MiB block and one of kernel memory")
        # Its 2 MiB of kernel memory cannot hold the trace buffer's default size.
        with boot_test_image(memory=f"{least}M", tbuf_entries=64) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            self.assertIn("\nReserved 2 MiB as kernel memory.\n", b.output)
            self.assertIn(END_OF_BOOT, b.output)
        self.assertEqual(least_ram_named(f"{least - 1}M"), least)


if __name__ == "__main__":
    run_tests()
