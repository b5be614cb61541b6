#include "irq_test_support.h"

#include "kern/irq_base.h"
#include "kern/switch_lock_help.h"

void irq_slab_once()
{
  static bool built;
  // The existence lock's wait for its holders at destroy needs the helping.
  if (!built)
    {
      Irq_object::init_slab();
      switch_lock_help_init();
    }
  built = true;
}

void Recording_chip::bind(Irq_base *irq, bool edge)
{
  irq->chip = this;
  irq->pin = 7;
  __atomic_fetch_and(&irq->flags, ~Mword(Irq_base::F_enabled), __ATOMIC_SEQ_CST);
  irq->switch_mode(edge);
}
