#include "frame_printer.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

namespace {

enum : uint32_t { Page_mask = 0xfff };
enum : size_t { Proc_name_bytes = 256 };

// A C++ name as written in the source; a name the demangler does not take
// (a C function) with "()" behind it. Only mangled function names go to
// the demangler: it reads a plain name as a type, "f" as "float".
void print_function(FILE *out, char const *name)
{
  int status = -2;
  char *plain = nullptr;
  if (!strncmp(name, "_Z", 2))
    plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && plain)
    fputs(plain, out);
  else
    fprintf(out, "%s()", name);
  free(plain);
}

// The symbol of the address in the image (of its call in a caller's
// frame), with the address's offset into it.
void print_symbol(Frame_record const &f, uint32_t address)
{
  char name[Proc_name_bytes];
  uintptr_t offset = 0;
  if (!f.image || !f.proc_name
      || f.proc_name(f.image, f.start & ~Page_mask, f.offset, address - f.call_offset, name,
                     sizeof name, &offset) != 0)
    {
      fputs("unknown", f.out);
      return;
    }
  name[sizeof name - 1] = 0;
  print_function(f.out, name);
  fprintf(f.out, "+0x%lx", static_cast<unsigned long>(offset + f.call_offset));
}

}

int print_frame(void *data, uintptr_t pc, char const *file, int line, char const *function)
{
  auto &f = *static_cast<Frame_record *>(data);
  uint32_t const link_time = uint32_t(pc) + f.call_offset;
  uint32_t const address = link_time + f.start - f.link_address;
  fprintf(f.out, "#%d 0x%08lx", f.number, static_cast<unsigned long>(address));
  if (f.name[0])
    fprintf(f.out, " = 0x%lx@%s", static_cast<unsigned long>(link_time), f.name);
  fputs(": ", f.out);
  if (function)
    print_function(f.out, function);
  else
    print_symbol(f, address);
  // libbacktrace may know the line without the file.
  if (file || line)
    fprintf(f.out, " at %s:%d", file ? file : "??", line);
  fputc('\n', f.out);
  ++f.number;
  return 1;
}
