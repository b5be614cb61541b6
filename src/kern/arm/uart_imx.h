#pragma once
// The i.MX6UL's UART, polled.

#include "kern/uart.h"

class Uart_imx final : public Uart
{
public:
  // Registers, as offsets before the register block's shift.
  enum Reg : Mword
  {
    URXD = 0x00,   // receive data, low 8 bits
    UTXD = 0x40,   // transmit data
    UCR1 = 0x80,   // control 1
    UCR2 = 0x84,   // control 2
    UCR3 = 0x88,   // control 3
    UCR4 = 0x8c,   // control 4
    UFCR = 0x90,   // FIFO control
    USR1 = 0x94,   // status 1
    USR2 = 0x98,   // status 2
    UBIR = 0xa4,   // baud rate increment
    UBMR = 0xa8,   // baud rate modulator
  };

  enum : Mword
  {
    Ucr1_uart_enable = 0x0001,
    // Ignore RTS, 8 data bits, transmitter and receiver on, no software reset.
    Ucr2_startup = 0x4027,
    Ucr2_rts_edge_irq = 0x0400,      // set before the receive interrupt goes on
    Ucr3_rx_mux_select = 0x0004,     // must be set on this SoC
    Ucr4_cts_level_32 = 0x8000,      // CTS trigger level 32
    Ucr4_rx_ready_irq = 0x0001,      // receive-data-ready interrupt enable
    Ufcr_startup = 0x2201,           // TX level 8, reference clock divided by 2, RX level 1
    Usr1_tx_ready = 0x2000,          // transmit FIFO below its level
    Usr1_awake = 0x0010,             // asynchronous wake, acknowledged by irq_ack
    Usr2_rx_ready = 0x0001,          // receive data ready
    Usr2_tx_complete = 0x0008,       // transmission complete
  };

  // How often a transmit wait reads the status before it gives up.
  enum : unsigned { Max_status_reads = 3000000 };

  enum : Unsigned32
  {
    // The baud rate is ref_clock / (16 * (UBMR + 1) / (UBIR + 1)); with
    // UBIR + 1 = 16 the divider UBMR + 1 is ref_clock / baud, at least 16
    // (the ratio is never below 1) and at most what the 16-bit UBMR holds.
    Ubir_sixteenths = 15,
    Min_divider = 16,
    Max_divider = 0x10000,
    Max_error_percent = 2,     // what the far end of a serial line tolerates
  };

  // clock_preset selects the UBIR/UBMR pair of the board's reference clock
  // for start-up; ref_clock_hz is that clock, for the rates change_mode sets.
  Uart_imx(Unsigned8 clock_preset, Unsigned32 ref_clock_hz)
  : _clock_preset(clock_preset), _ref_clock_hz(ref_clock_hz)
  {}

  bool startup(Register_block const *regs) override;
  void shutdown() override;
  // Programs the divider for baud (the line stays 8N1 as started); refuses,
  // writing nothing, a rate the reference clock cannot give within
  // Max_error_percent.
  bool change_mode(Mword mode, Unsigned32 baud) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *text, size_t len, bool blocking = true) const override;
  void irq_ack() override;
  bool enable_rx_irq(bool enable) override;

private:
  // Reads reg until one of bits is set, at most Max_status_reads times.
  void wait_for(Reg reg, Mword bits) const;
  Mword read(Reg r) const;
  void write_reg(Reg r, Mword v) const;

  Register_block const *_regs = nullptr;
  Unsigned8 _clock_preset;
  Unsigned32 _ref_clock_hz;
};
