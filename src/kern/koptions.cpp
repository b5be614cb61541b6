#include "kern/koptions.h"

// Written by the boot loader into the image before the kernel runs.
__attribute__((section(".koptions"), used))
Koptions::Options koptions_block = { .magic = Koptions::Magic, .version = Koptions::Version };

Koptions::Options *Koptions::o() { return &koptions_block; }
