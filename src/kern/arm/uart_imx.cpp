// The i.MX UART of the i.MX6UL and the i.MX7D, polled.

#include "kern/arm/uart_imx.h"

#include "kern/register_block.h"
#include "types/placement_new.h"

namespace {

// UBIR and UBMR for each reference-clock preset.
struct Clock_preset
{
  Mword ubir;
  Mword ubmr;
};

Clock_preset const clock_presets[] = {
  {836, 9999}, {15, 434}, {15, 288}, {15, 347}, {15, 104}, {15, 108},
};

// The reference clock of the i.MX6UL evaluation board: the 80-MHz UART
// clock, divided by 2 in UFCR.
Unsigned8 const board_clock_preset = 3;
Unsigned32 const board_ref_clock_hz = 40000000;

alignas(Uart_imx) unsigned char driver_storage[sizeof(Uart_imx)];

}

Uart *uart_platform_construct()
{
  return new (driver_storage) Uart_imx(board_clock_preset, board_ref_clock_hz);
}

Mword Uart_imx::read(Reg r) const
{
  return _regs->read32(r);
}

void Uart_imx::write_reg(Reg r, Mword v) const
{
  _regs->write32(r, v);
}

bool Uart_imx::startup(Register_block const *regs)
{
  _regs = regs;
  if (_clock_preset < sizeof(clock_presets) / sizeof(clock_presets[0]))
    {
      write_reg(UBIR, clock_presets[_clock_preset].ubir);
      write_reg(UBMR, clock_presets[_clock_preset].ubmr);
    }
  write_reg(UCR1, Ucr1_uart_enable);
  write_reg(UCR2, Ucr2_startup);
  write_reg(UCR3, Ucr3_rx_mux_select);
  write_reg(UCR4, Ucr4_cts_level_32);
  write_reg(UFCR, Ufcr_startup);
  return true;
}

void Uart_imx::shutdown()
{
  write_reg(UCR1, 0);
}

bool Uart_imx::change_mode(Mword, Unsigned32 baud)
{
  if (baud == 0)
    return false;
  // The nearest divider, then how far the rate it gives is from the one asked.
  Unsigned64 const divider = (Unsigned64(_ref_clock_hz) + baud / 2) / baud;
  if (divider < Min_divider || divider > Max_divider)
    return false;
  Unsigned64 const rate = _ref_clock_hz / divider;
  Unsigned64 const error = rate > baud ? rate - baud : baud - rate;
  if (error * 100 > Unsigned64(baud) * Max_error_percent)
    return false;
  // UBMR last: its write makes the new pair take effect.
  write_reg(UBIR, Ubir_sixteenths);
  write_reg(UBMR, static_cast<Mword>(divider - 1));
  return true;
}

int Uart_imx::char_avail() const
{
  return read(USR2) & Usr2_rx_ready;
}

int Uart_imx::get_char(bool blocking) const
{
  while (!char_avail())
    if (!blocking)
      return -1;
  return read(URXD) & 0xff;
}

void Uart_imx::wait_for(Reg reg, Mword bits) const
{
  for (unsigned i = 0; i < Max_status_reads; ++i)
    if (read(reg) & bits)
      return;
}

int Uart_imx::write(char const *text, size_t len, bool blocking) const
{
  for (size_t i = 0; i < len; ++i)
    {
      if (!blocking && !(read(USR1) & Usr1_tx_ready))
        return static_cast<int>(i);
      // Bounded: a stuck transmitter slows output down but never hangs it.
      wait_for(USR1, Usr1_tx_ready);
      write_reg(UTXD, static_cast<unsigned char>(text[i]));
    }
  if (blocking)
    wait_for(USR2, Usr2_tx_complete);
  return static_cast<int>(len);
}

void Uart_imx::irq_ack()
{
  if (read(USR1) & Usr1_awake)
    write_reg(USR1, Usr1_awake);
}

bool Uart_imx::enable_rx_irq(bool enable)
{
  if (enable)
    {
      write_reg(UCR2, read(UCR2) | Ucr2_rts_edge_irq);
      write_reg(UCR4, read(UCR4) | Ucr4_rx_ready_irq);
    }
  else
    write_reg(UCR4, read(UCR4) & ~Mword(Ucr4_rx_ready_irq));
  return true;
}
