#include "kern/koptions.h"

// Written by the boot loader into the image before the kernel runs.
__attribute__((section(".koptions"), used))
Koptions::Options koptions_block = { .magic = Koptions::Magic, .version = Koptions::Version,
                                     .flags = 0, .kmemsize = 0, .reserved0 = {}, .uart = {},
                                     .reserved1 = {}, .jdb_cmd = {}, .tbuf_entries = 0,
                                     .out_buf = 0, .test_scenario = 0 };

Koptions::Options *Koptions::o() { return &koptions_block; }
