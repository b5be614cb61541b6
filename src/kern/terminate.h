#pragma once
// How the system stops: terminate runs the exit hook, which asks whether to
// reboot (or enter the debugger), and otherwise parks the CPU.

typedef void (*Exit_hook)(int exit_code, int);

[[noreturn]] void terminate(int exit_code);
void set_exit_hook(Exit_hook hook);

// The initial hook: waits for any key, then resets the board.
void reboot_on_key(int exit_code, int);
// The hook of a running system: Return reboots, "k" enters the debugger.
void exit_prompt(int exit_code, int);

// Set once exit_prompt has run: final_halt then resets the board.
extern bool reboot_armed;

// Last step of a termination; parks the CPU or resets the board.
[[noreturn]] void final_halt(int exit_code);
