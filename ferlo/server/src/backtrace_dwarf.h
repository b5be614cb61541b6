#pragma once
// The part of libbacktrace's interior the backtrace server calls: its DWARF
// reader over sections the caller has mapped, and the state's line lookup
// that the reader fills in. libbacktrace.a comes with the toolchain (GCC
// 12.2) and installs only its public header, so these declarations are
// ours; they must stay exactly as that version has them.

#include <backtrace.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*fileline)(struct backtrace_state *state, uintptr_t pc,
                        backtrace_full_callback callback, backtrace_error_callback error_callback,
                        void *data);
typedef void (*syminfo)(struct backtrace_state *state, uintptr_t pc,
                        backtrace_syminfo_callback callback,
                        backtrace_error_callback error_callback, void *data);

struct backtrace_freelist_struct;

struct backtrace_state
{
  char const *filename;
  int threaded;
  void *lock;
  fileline fileline_fn;
  void *fileline_data;
  syminfo syminfo_fn;
  void *syminfo_data;
  int fileline_initialization_failed;
  int lock_alloc;
  struct backtrace_freelist_struct *freelist;
};

/* The DWARF sections the reader takes, in its order. */
enum dwarf_section
{
  DEBUG_INFO,
  DEBUG_LINE,
  DEBUG_ABBREV,
  DEBUG_RANGES,
  DEBUG_STR,
  DEBUG_ADDR,
  DEBUG_STR_OFFSETS,
  DEBUG_LINE_STR,
  DEBUG_RNGLISTS,

  DEBUG_MAX
};

struct dwarf_sections
{
  unsigned char const *data[DEBUG_MAX];
  size_t size[DEBUG_MAX];
};

struct dwarf_data;

/* Reads the sections of one file loaded at base_address; on success sets
 * *fileline_fn to the lookup of file and line, answers 1. */
int backtrace_dwarf_add(struct backtrace_state *state, uintptr_t base_address,
                        struct dwarf_sections const *dwarf_sections, int is_bigendian,
                        struct dwarf_data *fileline_altlink,
                        backtrace_error_callback error_callback, void *data,
                        fileline *fileline_fn, struct dwarf_data **fileline_entry);

#ifdef __cplusplus
}
#endif
