/*
 * Lists the interrupts in use on a debugger command: the prompt stores the typed letter in
 * _choice, and action reads it to start the listing. The command exists only once
 * kmon_init_irq_view has constructed the module.
 */
#include "kmon/irq_view.h"

#include <stdio.h>

#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "kmon/kmon_module.h"
#include "types/static_object.h"

namespace {

void list_irqs()
{
  putchar('\n');
  Irq_mgr const *const m = Irq_mgr::mgr;
  if (!m)
    return;
  for (unsigned i = 0; i < m->nr_irqs(); ++i)
    {
      // The chip is tested before its pin is asked. A hit prints in hex and decimal: 26 gives "IRQ
      // 1a/26".
      Irq_mgr::Chip_pin const p = m->chip(i);
      if (p.chip && p.chip->irq(p.pin))
        printf("IRQ %02x/%02u\n", i, i);
    }
}

class Irq_module final : public Kmon_module
{
public:
  Irq_module() : Kmon_module("INFO") {}

  Action_code action(int, void **, char const **, int *) override
  {
    // The attach choice the prompt offers does nothing.
    if (_choice == 'l')
      list_irqs();
    return Stay;
  }

  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  char _choice = 0;
  Cmd const _cmds[1] = {
    { 0, "R", "irq", " [l]ist/[a]ttach: %c", "R{l}\tlist IRQ threads", &_choice },
  };
};

Static_object<Irq_module> irq_module;

}

void kmon_init_irq_view() { irq_module.construct(); }
