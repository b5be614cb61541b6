#pragma once
// "b": hardware breakpoints and watchpoints of user code.

void kmon_init_breakpoints();
