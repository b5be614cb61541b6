/*
 * Stops the kernel: terminate runs the installed hook only if there is a console, and goes to
 * final_halt when there is none, the hook is null or it returns.
 */
#include "kern/terminate.h"

#include <stdio.h>

#include "kern/kernel_console.h"
#include "kern/platform.h"
#include "kern/arm/vectors.h"

namespace {

Exit_hook exit_hook = reboot_on_key;

}

bool reboot_armed;
bool kernel_running;

void set_exit_hook(Exit_hook hook) { exit_hook = hook; }

void terminate(int exit_code)
{
  kernel_running = false;
  // Without a console neither hook can ask anything, and reboot_on_key's
  // check of the console would fail and terminate again, without end.
  if (!kernel_console_if_constructed())
    final_halt(exit_code);

  if (exit_hook)
    exit_hook(exit_code, 0);
  puts("\nShutting down...");
  final_halt(exit_code);
}

void reboot_on_key(int, int)
{
  Mux_console *con = kernel_console();
  con->change_state(Console::Push, 0, ~Mword(Console::Input_enabled), 0);
  puts("\nPress any key to reboot.");
  con->getchar(true);
  puts("\033[1mRebooting.\033[m");
  platform_reset();
}

void exit_prompt(int, int)
{
  // Set ahead of the loop, so a final_halt reached while the prompt still waits already finds it
  // true.
  reboot_armed = true;
  for (;;)
    {
      puts("\nReturn reboots, \"k\" enters Q7 kernel debugger...");
      int c = kernel_console()->getchar(true);
      // Clearing bit 0x20 folds case: 'k' (0x6b) and 'K' (0x4b) both give 0x4b; any other key, not
      // just Return, reboots.
      if ((c & ~0x20) == 'K')
        {
          kdebug_enter("_exit");
          continue;
        }
      puts("\033[1mRebooting...\033[0m");
      platform_reset();
    }
}
