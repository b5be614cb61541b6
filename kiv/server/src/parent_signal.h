#pragma once
// The parent protocol a started program ends itself through: its signal
// request read and checked, and the console line of a non-zero exit.

#include "q7/ipc.h"
#include "q7/out_stream.h"

namespace Kiv {

enum : int { Parent_protocol = 0x4002 };

struct Parent_signal
{
  q7_umword_t number;        // 0: the program exits
  q7_umword_t value;         // its exit value
};

// -1001 for fewer than 3 words or words and items past the registers,
// -38 for an opcode other than 0 (signal), else 0.
long read_parent_signal(q7_msgtag_t tag, q7_utcb const *u, Parent_signal *s);

// "KIV: task <parent in hex> exited with <value>" for a non-zero value.
void report_exit(Q7::Out_stream &out, void const *parent, q7_umword_t value);

}
