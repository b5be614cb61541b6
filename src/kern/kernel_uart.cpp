// The kernel's serial console.

#include "kern/kernel_uart.h"

#include <stdio.h>

#include "kern/filter_console.h"
#include "kern/kernel_console.h"
#include "kern/kmem_mmio.h"
#include "kern/koptions.h"
#include "kern/panic.h"
#include "kern/register_block.h"
#include "kern/serial_esc.h"
#include "kern/uart.h"
#include "types/static_object.h"

namespace {

Static_object<Kernel_uart> kernel_uart;
Static_object<Filter_console> kernel_uart_filter;

Mword const Page_size = 0x1000;

// Whether the options name an I/O-port UART, which is set up in phase 0.
bool io_port_uart()
{
  return Koptions::o()->uart.access_type == Koptions::Uart_access_io_port;
}

// Maps the page that holds the registers at phys and builds the register
// block of the given shift over it.
Register_block *map_register_block(Unsigned64 phys, unsigned shift)
{
  Address page = Kmem::mmio_remap(phys & ~Unsigned64(Page_size - 1), Page_size);
  if (!page)
    panic("Invalid register block");
  return register_block_construct(page + (phys & (Page_size - 1)), shift);
}

// The register block to start the driver on: a new one, or when resuming
// the one built at boot.
Register_block *register_block_for(Unsigned64 phys, unsigned shift, bool resume)
{
  return resume ? register_block_current() : map_register_block(phys, shift);
}

}


bool uart_create_driver(Uart_console *console, Address base, int irq, bool resume)
{
  Koptions::Options const *o = Koptions::o();
  Unsigned32 const base_baud = o->uart.base_baud;

  if (!(o->flags & Koptions::F_uart_base))
    {
      // The platform's own UART, at the address the platform knows.
      if (o->uart.access_type != Koptions::Uart_access_platform)
        return false;
      return console->startup(register_block_for(uart_platform_phys, 0, resume), irq,
                              base_baud, resume);
    }

  switch (o->uart.access_type)
    {
    case Koptions::Uart_access_io_port:
      panic("cannot use IO-Port based uart\n");
    case Koptions::Uart_access_mmio:
      {
        unsigned const shift = o->uart.reg_shift;
        if (shift > 3)
          panic("UART: illegal reg shift value: %d", shift);
        return console->startup(register_block_for(base, shift, resume), irq, base_baud, resume);
      }
    default:
      return false;
    }
}

Unsigned32 Kernel_uart::setup(bool resume)
{
  Koptions::Options const *o = Koptions::o();
  Unsigned32 const flags = o->flags;
  Unsigned32 const baud = flags & Koptions::F_uart_baud ? o->uart.baud : Default_baud;
  Unsigned64 const base = flags & Koptions::F_uart_base ? o->uart.base_address : No_base;
  int const irq = flags & Koptions::F_uart_irq ? o->uart.irqno : -1;

  if (!uart_create_driver(this, static_cast<Address>(base), irq, resume))
    {
      printf("Comport/base 0x%04llx is not accepted by the uart driver!\n",
             static_cast<unsigned long long>(base));
      // Marked, so that nobody registers or relies on a console without a device.
      set_state(state() | Failed);
      return 0;
    }

  // A refused rate leaves the UART at the boot loader's rate.
  return uart_driver->change_mode(3, baud) ? 0 : baud;
}

[[noreturn]] static void panic_on_baud(Unsigned32 baud)
{
  panic("Something is wrong with the baud rate (%u)!\n", baud);
}

bool Kernel_uart::init(unsigned phase)
{
  if ((phase == 0) != io_port_uart())
    return false;

  if (Koptions::o()->flags & Koptions::F_noserial)
    return true;

  Kernel_uart *uart = kernel_uart.construct();
  Unsigned32 const refused_baud = uart->setup(false);
  uart->register_pm();

  Mword const filter_state = Enabled | (uart->state() & Failed);
  Filter_console *filter = kernel_uart_filter.construct(uart, Filter_wait_tries, filter_state);
  kernel_console()->register_console(filter, 0);
  // Only now does the panic's text reach the serial line.
  if (refused_baud)
    panic_on_baud(refused_baud);
  return true;
}

void Kernel_uart::pm_on_suspend(unsigned cpu)
{
  assert_text(cpu == Boot_cpu, "cpu == Cpu_number::boot_cpu()");
  set_state(0);
  // The polled serial escape needs the receive interrupt even while suspended.
  if (serial_esc_mode != Serial_esc_poll)
    disable_rx_irq();
}

void Kernel_uart::pm_on_resume(unsigned cpu)
{
  assert_text(cpu == Boot_cpu, "cpu == Cpu_number::boot_cpu()");
  if (Unsigned32 const refused_baud = setup(true))
    panic_on_baud(refused_baud);
  set_state(Enabled);
  if (serial_esc_mode != Serial_esc_poll)
    enable_rx_irq();
}

void Kernel_uart::enable_rx_irq()
{
  uart_driver->enable_rx_irq(true);
}

void Kernel_uart::disable_rx_irq()
{
  uart_driver->enable_rx_irq(false);
}

void Kernel_uart::ack_irq()
{
  uart_driver->irq_ack();
}

Kernel_uart *kernel_uart_object()
{
  return kernel_uart.get();
}
