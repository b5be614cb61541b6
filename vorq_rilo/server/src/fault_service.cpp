/*
 * Turns faults the loader cannot satisfy into a reply label and a line of text. The inline
 * serve_page_fault in the header calls trace_fault before its decision, then refuse_fault or
 * mapping_failed if that goes wrong. For those two and for serve_exception, the debug level
 * decides whether a line is printed and leaves the returned label alone. Each line is built in a
 * local buffer that ends with the call.
 */
#include "fault_service.h"

#include <cstdio>

namespace Rilo {

char const *Page_fault::access() const
{
  // Write is tested first, so a word with both bits set, such as 0x1006, is called a write.
  return write() ? "write" : instruction() ? "instruction" : "read";
}

namespace {

// "<what> at 0x<fault> pc=0x<pc>", the form of every failure line.
void print_failure(Fault_printer &printer, char const *what, Page_fault const &f)
{
  char line[160];
  std::snprintf(line, sizeof line, "%s at 0x%lx pc=0x%lx\n", what, (unsigned long)f.word,
                (unsigned long)f.pc);
  printer.debug(line);
}

}

void trace_fault(Fault_printer &printer, Page_fault f)
{
  char line[64];
  std::snprintf(line, sizeof line, "page fault: %lx pc=%lx\n", (unsigned long)f.word,
                (unsigned long)f.pc);
  printer.trace(line);
}

long refuse_fault(Fault_printer &printer, unsigned debug_level, Page_fault f, Refusal why)
{
  bool const warn = debug_level & Debug_warn;
  switch (why) {
  case Refusal::Readonly:
    if (warn)
      print_failure(printer, "write page fault in readonly region", f);
    return -13;
  case Refusal::Non_exec:
    if (warn)
      print_failure(printer, "instruction page fault in non-exec region", f);
    return -13;
  default:
    if (warn) {
      char what[40];
      std::snprintf(what, sizeof what, "unhandled %s page fault", f.access());
      print_failure(printer, what, f);
    }
    return -12;
  }
}

long mapping_failed(Fault_printer &printer, unsigned debug_level, Page_fault f, long error)
{
  if (debug_level & Debug_warn) {
    char what[64];
    std::snprintf(what, sizeof what, "mapping for page fault failed with error %d", int(error));
    print_failure(printer, what, f);
  }
  return -12;
}

long serve_io_fault(Fault_printer &printer, std::uint32_t fpage, std::uint32_t pc)
{
  // The size exponent is in bits 6 to 11 and the port starts at bit 12: 0x3f8080 is port 0x3f8
  // with exponent 2, so size 4. Exponents of 32 and up print as 0, since the shift would not be
  // defined.
  unsigned const exponent = (fpage >> 6) & 0x3f;
  int const size = exponent >= 32 ? 0 : int(1u << exponent);
  char line[96];
  std::snprintf(line, sizeof line, "IO-port-fault: port=0x%lx size=%d pc=0x%lx\n",
                (unsigned long)(fpage >> 12), size, (unsigned long)pc);
  printer.error(line);
  return -12;
}

long serve_exception(Fault_printer &printer, unsigned debug_level, Exception_view const &view,
                     std::uint32_t const *words)
{
  enum { Pfa = 0, Err = 1, Pc = 18, Err_write = 1u << 6 };
  if (debug_level & Debug_warn) {
    // Gives the address the form of a page fault word, with bit 1 for a write: pfa 0x1235 with the
    // write bit set in err prints as 0x1232.
    std::uint32_t const pfa = (words[Pfa] & ~7u) | ((words[Err] & Err_write) ? 2u : 0u);
    char line[192];
    std::snprintf(line, sizeof line, "%s: Unhandled exception: PC=0x%lx PFA=0x%lx LdrFlgs=0x%lx\n",
                  view.binary ? view.binary : "", (unsigned long)words[Pc], (unsigned long)pfa,
                  (unsigned long)view.loader_flags);
    printer.debug(line);
  }
  return No_reply;
}

}
