#pragma once
// How the loader answers the kernel's page faults, I/O faults and
// exceptions of the program, decided on one region of its map at the
// moment of the fault. The mapping itself (an IPC) and the printing are
// the caller's, behind the interfaces below.

#include <cstdint>

namespace Rilo {

enum Region_flag : std::uint32_t
{
  Region_x = 0x1,
  Region_w = 0x2,
  Region_rights = 0xff,
  Region_pager = 0x400,
  Region_reserved = 0x800,
};

enum Debug_bit : unsigned
{
  Debug_warn = 0x2,
  Debug_fault_trace = 0x10,
};

enum : long
{
  Label_page_fault = -2,
  Label_exception = -5,
  Label_io_fault = -8,
  No_reply = -1000,
  Msg_too_short = -1001,
  Max_msg_words = 63,
};

// The region that holds a fault, as the decision needs it.
struct Fault_region
{
  std::uint32_t start;
  std::uint32_t end; // inclusive
  std::uint32_t flags;
  bool has_memory;   // a valid memory capability
  std::uint32_t offset_low;
  std::uint32_t memory = 0; // that capability: a dataspace, or a pager
};

struct Page_fault
{
  std::uint32_t word; // the address with the access bits in bits 0-2
  std::uint32_t pc;

  bool write() const { return word & 0x2; }
  bool instruction() const { return word & 0x4; }
  char const *access() const;
};

// The steps of the loader's region handler for a fault in a region.
struct Map_plan
{
  enum Kind { Refuse, Forward, Map } kind;
  long error;                 // Refuse
  std::uint32_t forward[2];   // Forward: the words of the fault sent on
  std::uint32_t offset;       // Map: in the dataspace
  std::uint32_t rights;       // Map: the map flags
  std::uint32_t page;         // Map: the page that faulted
  std::uint32_t window;       // Map: the receive window's base
  unsigned order;             // Map: and its order
};

namespace Plan {

enum : std::uint32_t { Page_bits = 12, Max_order = 30, Pager_window = 0xfffffffd };

inline std::uint32_t page_of(std::uint32_t a)
{
  return a & ~((1u << Page_bits) - 1);
}

inline unsigned highest_bit(std::uint32_t v)
{
  return 31u - unsigned(__builtin_clz(v));
}

}

// The order of the largest naturally aligned block around the fault page
// that lies inside the region's pages, from 12 (one page) to 30.
//
// The block of order j around the page starts at or above the region's
// first page exactly when the page and first - 1 differ in a bit at j or
// above, and it ends at or below the last byte when the page and last + 1
// do: the order is the lower of the two highest differing bits.
inline unsigned block_order(std::uint32_t fault_page, std::uint32_t start, std::uint32_t end)
{
  using namespace Plan;
  std::uint32_t const first = page_of(start);
  std::uint32_t const last = page_of(end) | ((1u << Page_bits) - 1);
  if (fault_page < first || fault_page > last)
    return Page_bits;
  unsigned k = Max_order;
  if (first) {
    unsigned const below = highest_bit(fault_page ^ (first - 1));
    k = below < k ? below : k;
  }
  if (~last) {
    unsigned const above = highest_bit(fault_page ^ (last + 1));
    k = above < k ? above : k;
  }
  return k < Page_bits ? unsigned(Page_bits) : k;
}

// What the loader's region handler does for a fault in a region. Inline,
// so that the mapper that carries it out keeps the plan in registers.
// Every member given, so that no plan is cleared first and then filled.
inline Map_plan plan_map(Fault_region const &region, std::uint32_t fault_word, bool write)
{
  using namespace Plan;
  if ((region.flags & Region_reserved) || !region.has_memory)
    return Map_plan{ Map_plan::Refuse, -2, { 0, 0 }, 0, 0, 0, 0, 0 };
  if (region.flags & Region_pager)
    return Map_plan{ Map_plan::Forward, 0, { fault_word, Pager_window }, 0, 0, 0, 0, 0 };
  std::uint32_t const page = page_of(fault_word);
  unsigned const order = block_order(page, region.start, region.end);
  return Map_plan{ Map_plan::Map, 0, { 0, 0 },
                   (fault_word & ~0xfu) - region.start + region.offset_low,
                   region.flags & Region_rights & (write ? ~0u : ~std::uint32_t(Region_w)), page,
                   page & ~((std::uint32_t(1) << order) - 1), order };
}

// Carries out the plan of a fault in a region (plan_map of the region,
// the fault word and whether it writes): 0, or a negative code.
class Fault_mapper
{
public:
  virtual long map(Fault_region const &region, std::uint32_t fault_word, bool write) = 0;

protected:
  ~Fault_mapper() = default;
};

// Where the loader's trace and failure lines go; each call is one line.
class Fault_printer
{
public:
  // The trace of every fault; the failure lines go to debug.
  virtual void trace(char const *line) { debug(line); }
  virtual void debug(char const *line) = 0;
  virtual void error(char const *line) = 0;

protected:
  ~Fault_printer() = default;
};

struct Fault_context
{
  Fault_mapper &mapper;
  Fault_printer &printer;
  unsigned debug_level;
};

// The rows of the decision table that refuse a fault before its mapping.
enum class Refusal { None, Unhandled, Readonly, Non_exec };

// The first row that refuses the fault in region (null: in none), or
// None. The rights are checked for the program's faults, not for the
// loader's own reads of its memory.
inline Refusal refusal(Page_fault const &f, Fault_region const *region, bool check_rights)
{
  if (!region || !region->has_memory || (region->flags & Region_reserved))
    return Refusal::Unhandled;
  if (check_rights && f.write() && !(region->flags & Region_w))
    return Refusal::Readonly;
  if (check_rights && f.instruction() && !(region->flags & Region_x))
    return Refusal::Non_exec;
  return Refusal::None;
}

// The trace line of a fault; and the line (under Debug_warn) and reply
// label of a refused fault and of a failed mapping. Out of line: a fault
// that maps prints nothing unless it is traced.
void trace_fault(Fault_printer &printer, Page_fault f);
long refuse_fault(Fault_printer &printer, unsigned debug_level, Page_fault f, Refusal why);
long mapping_failed(Fault_printer &printer, unsigned debug_level, Page_fault f, long error);

// The reply label of a page fault in region (null: in none); check_rights
// as for refusal. Inline, so that the loader's map decides it without a
// frame of its own.
inline long serve_page_fault(Fault_context const &ctx, Page_fault const &f,
                             Fault_region const *region, bool check_rights = true)
{
  if (ctx.debug_level & Debug_fault_trace)
    trace_fault(ctx.printer, f);
  if (Refusal const why = refusal(f, region, check_rights); why != Refusal::None)
    return refuse_fault(ctx.printer, ctx.debug_level, f, why);
  long const e = ctx.mapper.map(*region, f.word, f.write());
  return e < 0 ? mapping_failed(ctx.printer, ctx.debug_level, f, e) : 0;
}

// The reply label of an I/O fault (word 0 the I/O flexpage).
long serve_io_fault(Fault_printer &printer, std::uint32_t fpage, std::uint32_t pc);

struct Exception_view
{
  char const *binary;
  std::uint32_t loader_flags;
};

// An exception on the region map: reported, never answered.
long serve_exception(Fault_printer &printer, unsigned debug_level, Exception_view const &view,
                     std::uint32_t const *words);

// Whether a fault or exception message of words and items has the words
// it needs and fits the message registers.
inline bool message_fits(unsigned words, unsigned items, unsigned needed)
{
  return words >= needed && words + 2 * items <= Max_msg_words;
}

}
