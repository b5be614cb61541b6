"""The debugger's trace buffer on the board: its size from the kernel
options and the stops for sizes that cannot be had."""

import unittest

from board import boot_test_image, run_tests


class Size(unittest.TestCase):
    def test_sizes_that_cannot_be_had_stop_the_boot(self):
        cases = [
            (0x800001, "Panic: Cannot allocate more than 8388608 entries for tracebuffer.\n"),
            (131073, "Panic: Could not allocate trace buffer memory entries=262144: got 8192/16384 KiB.\n"),
            # More than the 4 MiB of kernel memory hold.
            (131072, "Panic: Could not allocate trace buffer memory entries=131072: got "),
        ]
        for entries, text in cases:
            with self.subTest(entries=entries), \
                    boot_test_image(tbuf_entries=entries, kmemsize=4096) as b:
                b.wait_for("Press any key to reboot.")
                self.assertIn(text, b.output)
                self.assertNotIn("Welcome", b.output)
                b.send("x")
                b.wait_exit()

    def test_a_size_that_fits_boots(self):
        for entries in (1, 131072):
            with self.subTest(entries=entries), boot_test_image(tbuf_entries=entries) as b:
                self.assertEqual(b.wait_exit(), 0, b.output)


if __name__ == "__main__":
    run_tests()
