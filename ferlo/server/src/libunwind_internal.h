#pragma once
// The few functions of libunwind's ARM remote unwinder that its public
// header leaves out and a remote unwinder of another address space needs:
// searching an unwind table that the caller describes, releasing what a
// search filled in, loading a file's DWARF frame table, and the symbol
// lookup in a mapped ELF image. They take only the public types, but
// libunwind 1.6.2's names and argument order.

#include <libunwind.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A mapped ELF file as libunwind's ELF functions take it. */
struct elf_image
{
  void *image;
  size_t size;
};

/* Searches the table di (ARM exception index, or a DWARF table) for ip. */
int _Uarm_search_unwind_table(unw_addr_space_t as, unw_word_t ip, unw_dyn_info_t *di,
                              unw_proc_info_t *pi, int need_unwind_info, void *arg);

/* Gives back what a search left in pi. */
void _Uarm_put_unwind_info(unw_addr_space_t as, unw_proc_info_t *pi, void *arg);

/* Reads the .debug_frame section of the file obj_name, loaded at segbase
 * over [start, end), into a table di_debug describes; answers found, or 1
 * when it made the table. */
int _Uarm_dwarf_find_debug_frame(int found, unw_dyn_info_t *di_debug, unw_word_t ip,
                                 unw_word_t segbase, char const *obj_name, unw_word_t start,
                                 unw_word_t end);

/* The function of the image that holds ip, and ip's offset in it. */
int _Uelf32_get_proc_name_in_image(unw_addr_space_t as, struct elf_image *ei,
                                   unsigned long segbase, unsigned long mapoff, unw_word_t ip,
                                   char *buf, size_t buf_len, unw_word_t *offp);

#ifdef __cplusplus
}
#endif
