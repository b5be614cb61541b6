/*
 * Walks another program's stack with libunwind and prints its frames. Each walk makes an address
 * space from the callback table, starts a cursor on it with a context, and hands the cursor to
 * print_frames; libunwind calls back for registers, memory, table locations and names, and the
 * callbacks find their sources through the context pointer. Table locations and symbols come from
 * the image that backs an address, memory from the read callback. Walks share current_space, so
 * one must end before the next begins.
 */
#include "unwinder.h"

#include <cstdlib>
#include <libunwind.h>

#include "frame_walk.h"
#include "image_debug_state.h"
#include "libunwind_internal.h"
#include "register_map.h"

namespace {

// libunwind's callback argument.
struct Unwind_context
{
  q7_exc_regs *state;
  Region_source *regions;
  Remote_read read;
  Q7::Cap remote_access;
  Elf_image_cache *images;
};

// The address space of the walk in progress: the symbol lookup of the
// frame printer has no other way to it.
unw_addr_space_t current_space;

Unwind_context &context(void *arg)
{
  return *static_cast<Unwind_context *>(arg);
}

// The image that backs ip, and the distance of its run-time addresses to
// its link-time ones.
Elf_image *image_at(Unwind_context &c, unw_word_t ip, uint32_t *bias)
{
  q7_umword_t start, offset;
  char name[sizeof Elf_image::name];
  if (find_backing_region(*c.regions, ip, &start, &offset, name, sizeof name))
    return nullptr;
  Elf_image *e = c.images->get(name);
  // With a region starting at 0x20000 whose offset links at 0x10000, the bias is 0x10000 and ip
  // 0x20124 has link-time address 0x10124. A region below its link address makes the subtraction
  // wrap, and ip - bias wraps back.
  if (e)
    *bias = start - elf_link_address(*e, offset);
  return e;
}

// The ARM exception-index table of the image at ip: the tables the
// toolchain writes for every function compiled with unwind tables.
int q7_find_proc_info(unw_addr_space_t as, unw_word_t ip, unw_proc_info_t *pi, int need_info,
                      void *arg)
{
  uint32_t bias = 0;
  Elf_image *e = image_at(context(arg), ip, &bias);
  if (!e)
    return -UNW_ENOINFO;
  Elf32_Phdr const *code = elf_segment_at(*e, ip - bias);
  Elf_section const exidx = elf_find_section(*e, ".ARM.exidx");
  if (!code || !exidx.data)
    return -UNW_ENOINFO;
  unw_dyn_info_t table = {};
  table.format = UNW_INFO_FORMAT_ARM_EXIDX;
  // The range and the table address are shifted to run-time addresses because the search is given
  // the unshifted ip.
  table.start_ip = code->p_vaddr + bias;
  table.end_ip = code->p_vaddr + code->p_memsz + bias;
  table.u.rti.table_data = exidx.address + bias;
  table.u.rti.table_len = exidx.size;
  return _Uarm_search_unwind_table(as, ip, &table, pi, need_info, arg);
}

int q7_get_dyn_info_list_addr(unw_addr_space_t, unw_word_t *, void *)
{
  return -UNW_ENOINFO;
}

int q7_access_mem(unw_addr_space_t, unw_word_t address, unw_word_t *value, int write, void *arg)
{
  Unwind_context &c = context(arg);
  q7_umword_t v = 0;
  long const r = c.read(address, &v, write, c.remote_access);
  // *value is stored only on success; a failure's nonzero code goes back to libunwind as the
  // callback's error.
  if (r == 0)
    *value = v;
  return int(r);
}

int q7_access_reg(unw_addr_space_t, unw_regnum_t reg, unw_word_t *value, int write, void *arg)
{
  // This points into the caller's state, so a register written here is what later reads of it
  // return.
  q7_umword_t *word = exc_state_register(context(arg).state, reg);
  if (!word)
    {
      printf("Unknown/unhandled regnum %d\n", reg);
      return -UNW_EBADREG;
    }
  if (write)
    *word = *value;
  else
    *value = *word;
  return 0;
}

int q7_access_fpreg(unw_addr_space_t, unw_regnum_t reg, unw_fpreg_t *, int write, void *)
{
  printf("q7_access_fpreg(regnum=%d, write=%d): Not implemented\n", reg, write);
  return -UNW_EINVAL;
}

int q7_resume(unw_addr_space_t, unw_cursor_t *, void *)
{
  puts("q7_resume(): Not implemented");
  return -UNW_EINVAL;
}

int proc_name_in_image(Elf_image *image, unsigned long segbase, unsigned long mapoff,
                       uintptr_t ip, char *buf, size_t buf_len, uintptr_t *offset)
{
  elf_image ei = { image->image, image->size };
  unw_word_t off = 0;
  int const r = _Uelf32_get_proc_name_in_image(current_space, &ei, segbase, mapoff, ip, buf,
                                               buf_len, &off);
  *offset = off;
  return r;
}

int q7_get_proc_name(unw_addr_space_t, unw_word_t ip, char *buf, size_t size,
                     unw_word_t *offset, void *arg)
{
  Unwind_context &c = context(arg);
  q7_umword_t start, mapoff;
  char name[sizeof Elf_image::name];
  if (find_backing_region(*c.regions, ip, &start, &mapoff, name, sizeof name))
    return -UNW_ENOINFO;
  Elf_image *e = c.images->get(name);
  if (!e)
    return -UNW_ENOINFO;
  uintptr_t off = 0;
  // The region start is rounded down to a 4 KiB boundary: 0x20345 is passed as 0x20000.
  int const r = proc_name_in_image(e, start & ~0xfffu, mapoff, ip, buf, size, &off);
  *offset = off;
  return r;
}

// Filled by position, so the order must stay that of libunwind's unw_accessors_t.
unw_accessors_t accessors = { q7_find_proc_info,   _Uarm_put_unwind_info, q7_get_dyn_info_list_addr,
                              q7_access_mem,       q7_access_reg,         q7_access_fpreg,
                              q7_resume,           q7_get_proc_name };

class Unw_cursor final : public Frame_cursor
{
public:
  explicit Unw_cursor(unw_cursor_t *c) : _c(c) {}
  int get_ip(uint32_t *ip) override { return get(UNW_REG_IP, ip); }
  int get_sp(uint32_t *sp) override { return get(UNW_REG_SP, sp); }
  // Positive while a further frame was reached, 0 after the last one, negative on an error.
  int step() override { return unw_step(_c); }

private:
  int get(int reg, uint32_t *v)
  {
    unw_word_t w = 0;
    int const r = unw_get_reg(_c, reg, &w);
    *v = uint32_t(w);
    return r;
  }
  unw_cursor_t *_c;
};

// The tables are the exception-index ones; libunwind reads its choice once.
void choose_exception_index_tables()
{
  // The static initializer runs on the first call only, and the overwrite argument 0 keeps a value
  // the environment already has.
  static bool chosen = [] { return setenv("UNW_ARM_UNWIND_METHOD", "4", 0) == 0; }();
  (void)chosen;
}

}

void unwind_and_print(q7_exc_regs *state, Region_source &regions, Remote_read read,
                      Q7::Cap remote_access, Elf_image_cache &images, FILE *out)
{
  choose_exception_index_tables();
  Unwind_context c = { state, &regions, read, remote_access, &images };
  unw_addr_space_t as = unw_create_addr_space(&accessors, 0);
  if (!as)
    return;
  // Must be set before print_frames, which is given proc_name_in_image through s, and is cleared
  // before the space it names is destroyed.
  current_space = as;
  unw_cursor_t cursor;
  if (unw_init_remote(&cursor, as, &c) == 0)
    {
      Unw_cursor frames(&cursor);
      Frame_sources const s = { &regions, &images, print_frame_line, proc_name_in_image, out };
      print_frames(frames, s);
    }
  current_space = nullptr;
  unw_destroy_addr_space(as);
}
