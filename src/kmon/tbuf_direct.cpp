// Logging without buffering: each record printed at once, then a key
// decides. One CPU at a time prints and waits, so lines never mix and only
// one CPU reads the console.

#include <stdio.h>

#include "kern/arm/vectors.h"
#include "kern/kernel_console.h"
#include "kern/spin_lock.h"
#include "kern/terminate.h"
#include "kmon/kmon_irqs_off.h"
#include "kmon/tbuf_format.h"

namespace {

enum : unsigned { Line_bytes = 80 };

Spin_lock_byte lock;
char line[Line_bytes + 1];

}

void tbuf_print_direct(Tbuf_record const *r, char const *)
{
  int key;
  {
    Kmon_irqs_off irqs;
    Spin_lock_guard guard(lock);
    Strbuf b = { line, int(Line_bytes) };
    tbuf_format_record(&b, r);
    printf("%s\n", line);
    key = kernel_console()->getchar(true);
  }
  if (key == 'i')
    kdebug_enter("LOG");
  else if (key == '^')
    terminate(1);
}
