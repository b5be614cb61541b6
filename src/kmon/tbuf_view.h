#pragma once
// "T", the trace-buffer viewer, and "tbufdumpgzip".

void kmon_init_tbuf_view();
