#include "image_debug_state.h"

#include "backtrace_dwarf.h"

namespace {

// The reader's section names, in its order.
char const *const dwarf_names[DEBUG_MAX] = {
  ".debug_info", ".debug_line",        ".debug_abbrev",   ".debug_ranges",  ".debug_str",
  ".debug_addr", ".debug_str_offsets", ".debug_line_str", ".debug_rnglists"};

// Corrupt line information means fewer details, not a message per frame.
void ignore_error(void *, char const *, int) {}

}

backtrace_state *image_debug_state(Elf_image *image)
{
  if (!image->state)
    image->state = backtrace_create_state(image->name, 0, ignore_error, nullptr);
  backtrace_state *state = image->state;
  if (!state || state->fileline_fn || state->fileline_initialization_failed)
    return state;
  dwarf_sections sections = {};
  for (int i = 0; i < DEBUG_MAX; ++i)
    {
      Elf_section const s = elf_find_section(*image, dwarf_names[i]);
      sections.data[i] = s.data;
      sections.size[i] = s.size;
    }
  bool const big_endian =
    static_cast<unsigned char const *>(image->image)[EI_DATA] == ELFDATA2MSB;
  // Read once: an image whose line information the reader refuses is not
  // read again for every frame.
  if (!backtrace_dwarf_add(state, 0, &sections, big_endian, nullptr, ignore_error, nullptr,
                           &state->fileline_fn, nullptr))
    state->fileline_initialization_failed = 1;
  return state;
}

int print_frame_line(Elf_image *image, uintptr_t pc, Frame_record *f)
{
  backtrace_state *state = image_debug_state(image);
  if (!state || !state->fileline_fn)
    return 0;
  return backtrace_pcinfo(state, pc, print_frame, ignore_error, f);
}
