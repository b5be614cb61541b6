/*
 * Decides what an unhandled signal does and formats the report of a fatal one. report_fatal prints
 * the headline and, when there is an exception state, the registers and then the stack from the
 * recorded sp. Text goes to the Report_printer from local buffers, so a printer that keeps a
 * message must copy it. The Stack_reader is used in a fixed order: region_end bounds the dump,
 * resolve makes its pages readable, and word is called after that.
 */
#include "fault_report.h"

#include <cstdarg>
#include <cstdio>

namespace Rilo {

namespace {

// Bit n stands for signal n: 3 to 8, 11, 24, 25 and 31 are set, the numbers that fatal_text names.
// A signal added here needs a text there. No bit is shared with Exit_set.
constexpr std::uint32_t Fatal_set = 0x830009f8;
constexpr std::uint32_t Exit_set = 0x400f606;
constexpr std::uint32_t Page_size = 0x1000;
constexpr std::uint32_t Stack_dump_max = 1024;
constexpr unsigned Words_per_line = 4;

enum : int { Sig_ill = 4, Sig_bus = 7, Sig_fpe = 8, Sig_segv = 11 };

void emit(Report_printer &out, char const *fmt, ...) __attribute__((format(printf, 2, 3)));

void emit(Report_printer &out, char const *fmt, ...)
{
  char message[320];
  va_list args;
  va_start(args, fmt);
  // Longer text is cut to 319 characters and still terminated.
  std::vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  out.print(message);
}

char const *fatal_text(int signo)
{
  switch (signo) {
  case 3: return "Quit";
  case 4: return "Illegal instruction";
  case 5: return "Trace/breakpoint trap";
  case 6: return "Aborted";
  case 7: return "Bus error";
  case 8: return "Floating point exception";
  case 11: return "Segmentation fault";
  case 24: return "CPU time limit exceeded";
  case 25: return "File size limit exceeded";
  case 31: return "Bad system call";
  default: return "Unknown signal";
  }
}

bool has_fault_address(int signo)
{
  return signo == Sig_ill || signo == Sig_bus || signo == Sig_fpe || signo == Sig_segv;
}

char const *mode_name(std::uint32_t cpsr)
{
  // Four of the mode bits are enough to tell these modes apart: 0x10 gives usr and 0x13 gives svc.
  switch (cpsr & 0xf) {
  case 0: return "usr";
  case 1: return "fiq";
  case 2: return "irq";
  case 3: return "svc";
  case 6: return "mon";
  case 7: return "abt";
  case 11: return "und";
  case 15: return "sys";
  default: return "";
  }
}

char flag_letter(std::uint32_t cpsr, unsigned bit, char letter)
{
  // A set flag keeps its capital and a clear one turns to lower case, so N and C set alone print
  // as NzCv.
  return (cpsr >> bit) & 1 ? letter : char(letter - 'A' + 'a');
}

void register_pair(Report_printer &out, int left, std::uint32_t a, int right, std::uint32_t b)
{
  emit(out, "r[%2d] = %#10lx  r[%2d] = %#10lx\n", left, (unsigned long)a, right,
       (unsigned long)b);
}

void stack_line(Report_printer &out, Stack_reader &stack, std::uint32_t addr, unsigned words)
{
  // A full line takes 9 characters for the address, 9 for each of four words and the newline: 46,
  // which fits. Raising Words_per_line means checking this size again.
  char line[64];
  int n = std::snprintf(line, sizeof line, "%8lx:", (unsigned long)addr);
  for (unsigned i = 0; i < words; ++i)
    n += std::snprintf(line + n, sizeof line - n, " %8lx",
                       (unsigned long)stack.word(addr + 4 * i));
  std::snprintf(line + n, sizeof line - n, "\n");
  out.print(line);
}

}

Default_action default_action(int signo)
{
  // Besides ignoring such numbers, this keeps the shift below within the 32 bits of the word.
  if (signo < 1 || signo > 31)
    return Default_action::Ignore;
  std::uint32_t const bit = 1u << signo;
  if (Fatal_set & bit)
    return Default_action::Fatal;
  return (Exit_set & bit) ? Default_action::Exit : Default_action::Ignore;
}

void report_registers(Report_printer &out, std::uint32_t const *s)
{
  for (int i = 0; i < 12; i += 2)
    register_pair(out, i, s[Exc_r0 + i], i + 1, s[Exc_r0 + i + 1]);
  register_pair(out, 12, s[Exc_r0 + 12], 13, s[Exc_sp]);
  // r0 to lr lie in words 2 to 16 without a gap, but the pc is word 18, so it cannot be indexed
  // from Exc_r0.
  register_pair(out, 14, s[Exc_lr], 15, s[Exc_pc]);
  out.print("\n");
  std::uint32_t const cpsr = s[Exc_cpsr];
  emit(out, "cpsr     = %#10lx (%c%c%c%c %s %s)\n", (unsigned long)cpsr,
       flag_letter(cpsr, 31, 'N'), flag_letter(cpsr, 30, 'Z'), flag_letter(cpsr, 29, 'C'),
       flag_letter(cpsr, 28, 'V'), (cpsr & 0x20) ? "T32" : "A32", mode_name(cpsr));
  emit(out, "err      = %#10lx  pfa      = %#10lx\n", (unsigned long)s[Exc_err],
       (unsigned long)s[Exc_pfa]);
  emit(out, "tpidruro = %#10lx  tpidrurw = %#10lx\n", (unsigned long)s[Exc_tpidruro],
       (unsigned long)s[Exc_tpidrurw]);
}

void report_stack(Report_printer &out, Stack_reader &stack, std::uint32_t sp)
{
  out.print("\n");
  out.print("Stack dump:\n");
  if (sp & 3) {
    out.print("WARNING: unaligned stack!\n");
    // Rounding down keeps the word that sp points into: 0x1002 starts the dump at 0x1000.
    sp &= ~3u;
  }
  std::uint32_t end;
  // An end below sp would make the subtraction below wrap to a huge size.
  if (!stack.region_end(sp, &end) || end < sp) {
    out.print("--- invalid stack region ---\n");
    return;
  }
  // Computed in 64 bits, because end is inclusive: from sp 0 to 0xffffffff there are 2^32 bytes,
  // which would be 0 in 32 bits.
  std::uint64_t const room = std::uint64_t(end) - sp + 1;
  std::uint32_t const bytes = std::uint32_t(room < Stack_dump_max ? room : std::uint64_t(Stack_dump_max));
  // The last byte dumped: sp 0x1f00 with 1024 bytes gives 0x22ff, so pages 0x1000 and 0x2000 are
  // resolved. The page counter is 64 bits wide so that the loop also ends when last lies in the
  // topmost page.
  std::uint32_t const last = sp + bytes - 1;
  // sp's own page too: the fault may be the very stack page that could
  // not be mapped, and reading it unresolved would stop the report here.
  for (std::uint64_t page = sp & ~(Page_size - 1); page <= last; page += Page_size)
    if (!stack.resolve(std::uint32_t(page))) {
      out.print("--- unreadable stack region ---\n");
      return;
    }
  unsigned const words = bytes / 4;
  for (unsigned i = 0; i < words; i += Words_per_line) {
    // The final line may be short: 6 words print as 4 and 2.
    unsigned const left = words - i;
    stack_line(out, stack, sp + 4 * i, left < Words_per_line ? left : Words_per_line);
  }
}

void report_fatal(Report_printer &out, Stack_reader &stack, Fatal_signal const &sig,
                  std::uint32_t const *state)
{
  emit(out, "Fatal signal: %s (si_signo=%d, si_code=%d)\n", fatal_text(sig.signo), sig.signo,
       sig.code);
  // As the C library's %p prints a 32-bit pointer, whichever library
  // formats it: eight digits, "0x" only before a non-null address.
  if (has_fault_address(sig.signo))
    emit(out, "si_addr=%#.8lx\n", (unsigned long)sig.addr);
  if (sig.binary)
    emit(out, "Binary: '%s'\n", sig.binary);
  if (!state)
    return;
  report_registers(out, state);
  report_stack(out, stack, state[Exc_sp]);
}

void report_no_backtrace(Report_printer &out)
{
  out.print("No backtrace service available!\n");
}

void report_backtrace_refused(Report_printer &out, std::uint32_t service, long error)
{
  emit(out, "Backtrace at %lx could not be requested: %d\n", (unsigned long)service,
       int(error));
}

}
