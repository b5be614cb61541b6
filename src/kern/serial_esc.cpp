// The UART receive interrupt and the start of the serial escape.

#include "kern/serial_esc.h"

#include <stdio.h>

#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "kern/kernel_uart.h"
#include "kern/koptions.h"
#include "kern/vkey.h"
#include "kern/arm/vectors.h"
#include "types/static_object.h"

// Set by boot stage 1 from the kernel options.
int serial_esc_mode;
bool esc_poll;

namespace {

// The kernel's own interrupt object for the UART: a fixed handler on one
// pin; the trigger mode changes nothing.
class Uart_rx_irq final : public Irq_base
{
public:
  Uart_rx_irq()
  {
    handler = Kernel_uart::rx_irq_handler;
    chip = &default_irq_chip;
  }
  void switch_mode(bool) override {}
};

Static_object<Uart_rx_irq> rx_irq;

// Sets the enabled flag; true when this call set it.
bool set_enabled(Irq_base *irq)
{
  return !(__atomic_fetch_or(&irq->flags, Irq_base::F_enabled, __ATOMIC_SEQ_CST)
           & Irq_base::F_enabled);
}

// Clears the enabled flag; true when this call cleared it.
bool clear_enabled(Irq_base *irq)
{
  return __atomic_fetch_and(&irq->flags, ~Mword(Irq_base::F_enabled), __ATOMIC_SEQ_CST)
         & Irq_base::F_enabled;
}

}

Irq_base *uart_rx_irq()
{
  if (!rx_irq.constructed())
    rx_irq.construct();
  return rx_irq.get();
}

void Kernel_uart::attach_rx_irq()
{
  Irq_base *irq = uart_rx_irq();
  Mword const gsi = Irq_mgr::mgr->legacy_to_gsi(kernel_uart_object()->irq());
  Irq_mgr::Chip_pin const cp = Irq_mgr::mgr->chip(gsi);
  if (!cp.chip)
    return;
  if (!cp.chip->attach(irq, cp.pin, true))
    return;

  int const cpu = cp.chip->pin_target_cpu(cp.pin);
  if (cpu != -1)
    cp.chip->set_cpu(cp.pin, cpu);
  if (set_enabled(irq))
    cp.chip->unmask(cp.pin);

  kernel_uart_object()->enable_rx_irq();
  Vkey::set_input_wanted();
}

void Kernel_uart::rx_irq_handler(Irq_base *irq, void *)
{
  kernel_uart_object()->ack_irq();

  if (clear_enabled(irq))
    irq->chip->mask_and_ack(irq->pin);
  else
    irq->chip->ack(irq->pin);
  set_enabled(irq);
  irq->chip->unmask(irq->pin);

  if (!Vkey::check_input())
    kdebug_enter("IRQ ENTRY");
}

void serial_esc_init()
{
  if (Koptions::o()->flags & Koptions::F_noserial)
    return;
  Kernel_uart *uart = kernel_uart_object();
  if (uart->failed())
    return;

  if (serial_esc_mode == Serial_esc_irq)
    {
      if (uart->irq() != -1)
        {
          Kernel_uart::attach_rx_irq();
          printf("SERIAL ESC: allocated IRQ %d for serial uart\n", uart->irq());
          puts("Not using serial hack in slow timer handler.");
          return;
        }
      puts("SERIAL ESC: not supported");
      serial_esc_mode = Serial_esc_poll;
    }

  if (serial_esc_mode == Serial_esc_poll)
    {
      puts("SERIAL ESC: No IRQ for specified uart port.");
      puts("Using serial hack in slow timer handler.");
    }
}
