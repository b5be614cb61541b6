#include "stack_printer.h"

#include <cstdio>

#include "bench_mark.h"
#include "elf_image_cache.h"
#include "file_source.h"
#include "region_source.h"
#include "unwinder.h"

namespace {

Posix_file_source files;
Elf_image_cache images(&files);

}

void print_stack(q7_exc_regs *state, Q7::Cap region_map, Remote_read read, Q7::Cap remote_access)
{
  Rm_region_source regions(region_map);
  unwind_and_print(state, regions, read, remote_access, images, stdout);
  // The lines must be out before the program's exit is reported.
  std::fflush(stdout);
  Ferlo::print_request_figure();
}
