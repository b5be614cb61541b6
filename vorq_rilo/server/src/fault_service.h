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

// What the loader's region handler does for a fault in a region.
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

// The order of the largest naturally aligned block around the fault page
// that lies inside the region's pages, from 12 (one page) to 30.
unsigned block_order(std::uint32_t fault_page, std::uint32_t start, std::uint32_t end);

Map_plan plan_map(Fault_region const &region, std::uint32_t fault_word, bool write);

// Carries a plan out: 0, or a negative code.
class Fault_mapper
{
public:
  virtual long map(Fault_region const &region, Map_plan const &plan) = 0;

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

// The reply label of a page fault in region (null: in none). The rights
// are checked for the program's faults, not for the loader's own reads of
// its memory.
long serve_page_fault(Fault_context const &ctx, Page_fault const &fault,
                      Fault_region const *region, bool check_rights = true);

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
