#include "fault_service.h"

#include <cstdio>

namespace Rilo {

char const *Page_fault::access() const
{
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

long serve_page_fault(Fault_context const &ctx, Page_fault const &f,
                      Fault_region const *region, bool check_rights)
{
  bool const warn = ctx.debug_level & Debug_warn;
  if (ctx.debug_level & Debug_fault_trace) {
    char line[64];
    std::snprintf(line, sizeof line, "page fault: %lx pc=%lx\n", (unsigned long)f.word,
                  (unsigned long)f.pc);
    ctx.printer.trace(line);
  }
  if (!region || !region->has_memory || (region->flags & Region_reserved)) {
    if (warn) {
      char what[40];
      std::snprintf(what, sizeof what, "unhandled %s page fault", f.access());
      print_failure(ctx.printer, what, f);
    }
    return -12;
  }
  if (check_rights && f.write() && !(region->flags & Region_w)) {
    if (warn)
      print_failure(ctx.printer, "write page fault in readonly region", f);
    return -13;
  }
  if (check_rights && f.instruction() && !(region->flags & Region_x)) {
    if (warn)
      print_failure(ctx.printer, "instruction page fault in non-exec region", f);
    return -13;
  }
  long const e = ctx.mapper.map(*region, f.word, f.write());
  if (e < 0) {
    if (warn) {
      char what[64];
      std::snprintf(what, sizeof what, "mapping for page fault failed with error %d", int(e));
      print_failure(ctx.printer, what, f);
    }
    return -12;
  }
  return 0;
}

long serve_io_fault(Fault_printer &printer, std::uint32_t fpage, std::uint32_t pc)
{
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
