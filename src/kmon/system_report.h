#pragma once
// "Y": the system report, every view of the kernel's state under its
// heading, in plain text or as a gzip archive on the serial line.

void kmon_init_system_report();
