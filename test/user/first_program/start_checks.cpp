// What the program was started with: its arguments, environment, table of
// named capabilities, aux vector and aux record; and the memory its region
// map serves: text from the module, a copy of its data, zeroed bss and
// stack pages, thread-local data and the floating-point registers a
// longjmp keeps.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <sys/auxv.h>

#include "checks.h"
#include "q7/re/namespace.h"
#include "q7/re/rm.h"

// Thread-local data with a value from the file, which the C library copies
// from the TLS segment it finds through the program headers.
__thread int first_program_tls = 7;

namespace First {

namespace {

enum : unsigned { Page = 4096, Fresh_distance = 256 * 1024, Bss_pages = 3 };
enum : q7_umword_t
{
  Rm_search = 0x20000,
  Rm_read = 0x4,
  Data_initial = 0x5a5a5a5a,
  Data_written = 0x12345678,
};

unsigned data_word = Data_initial;
unsigned char bss_bytes[Bss_pages * Page];
std::jmp_buf jump;
q7_umword_t next_slot_index;

[[gnu::noinline]] void clobber_d8_and_jump()
{
  asm volatile("vmov.f64 d8, #1.0" : : : "d8");
  std::longjmp(jump, 1);
}

bool d8_kept()
{
  double d8;
  asm volatile("vmov.f64 d8, #2.5" : : : "d8");
  if (!setjmp(jump))
    clobber_d8_and_jump();
  asm volatile("vmov.f64 %P0, d8" : "=w"(d8));
  return d8 == 2.5;
}

bool all_zero(unsigned char const volatile *p, unsigned n)
{
  for (unsigned i = 0; i < n; ++i)
    if (p[i])
      return false;
  return true;
}

// Where the byte at a lies in the program's file, from its program headers.
bool file_offset_of(void const *a, unsigned long *offset)
{
  auto const *ph = reinterpret_cast<Elf32_Phdr const *>(getauxval(AT_PHDR));
  unsigned long const n = getauxval(AT_PHNUM), addr = reinterpret_cast<unsigned long>(a);
  for (unsigned long i = 0; ph && i < n; ++i)
    if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr <= addr && addr < ph[i].p_vaddr + ph[i].p_filesz)
      {
        *offset = ph[i].p_offset + (addr - ph[i].p_vaddr);
        return true;
      }
  return false;
}

// The word at offset of the file "vorq" as the "rom" name space has it now.
bool file_word(Vorq::Env const *env, unsigned long offset, unsigned *word)
{
  q7_umword_t const ds = new_slot();
  Vorq::Namespace rom(Q7::Cap(named_cap(env, "rom")));
  if (rom.query_cstr("vorq", Q7::Cap(ds), 0, nullptr, false) < 0)
    return false;
  q7_umword_t start = 0;
  Vorq::Rm rm(Q7::Cap(env->rm));
  if (rm.attach_named(&start, (offset & ~(Page - 1ul)) + Page, Rm_search | Rm_read, Q7::Cap(ds), 0,
                      12, Q7::Cap(), "vorq again", 0) < 0)
    return false;
  *word = *reinterpret_cast<unsigned const volatile *>(start + offset);
  return true;
}

}

void init_slots(Vorq::Env const *env)
{
  next_slot_index = env->first_free_cap;
}

q7_umword_t new_slot()
{
  return next_slot_index++ << 12;
}

q7_umword_t named_cap(Vorq::Env const *env, char const *name)
{
  for (auto const *e = env->caps; e->flags != Vorq::Env::Cap_entry::End; ++e)
    if (!std::strncmp(e->name, name, Vorq::Env::Cap_entry::Name_len))
      return e->cap;
  return 0xfffff800;
}

void check_start(int argc, char **argv, char **envp, Vorq::Env const *env)
{
  bool const aligned = (reinterpret_cast<std::uintptr_t>(argv) - 4) % 8 == 0;
  std::printf("stand-in: argc %d at an 8-aligned word %s\n", argc, aligned ? "yes" : "no");
  for (int i = 0; i < argc; ++i)
    std::printf("stand-in: argv[%d] '%s'\n", i, argv[i]);
  std::printf("stand-in: envp[0] %p\n", static_cast<void *>(envp[0]));
  auto const *w = reinterpret_cast<q7_umword_t const *>(env);
  std::printf("stand-in: env");
  for (unsigned i = 0; i < 12; ++i)
    std::printf(" %lx", (unsigned long)w[i]);
  std::printf("\n");
  for (auto const *e = env->caps; e->flags != Vorq::Env::Cap_entry::End; ++e)
    std::printf("stand-in: cap %lx %lx %.16s\n", (unsigned long)e->cap, (unsigned long)e->flags,
                e->name);

  char **p = envp;
  while (*p)
    ++p;
  auto const *aux = reinterpret_cast<unsigned long const *>(p + 1);
  std::printf("stand-in: aux");
  unsigned long record = 0;
  for (; aux[0]; aux += 2)
    {
      std::printf(" %lu", aux[0]);
      if (aux[0] == 240)
        record = aux[1];
    }
  std::printf("\n");
  auto const *r = reinterpret_cast<q7_umword_t const *>(record);
  std::printf("stand-in: aux record binary %s kip_ds %lx debug %lu flags %lx base %lx\n",
              r && reinterpret_cast<char **>(record)[0] == argv[0] ? "argv[0]" : "elsewhere",
              (unsigned long)r[1], (unsigned long)r[2], (unsigned long)r[3], (unsigned long)r[4]);
  std::printf("stand-in: page size %lu, kip %lx\n", getauxval(AT_PAGESZ), getauxval(242));
  std::printf("stand-in: thread-local %d, d8 kept by longjmp %s\n", first_program_tls,
              d8_kept() ? "yes" : "no");
}

void check_memory(Vorq::Env const *env)
{
  data_word = Data_written;
  unsigned long offset;
  unsigned in_file = 0;
  bool const found = file_offset_of(&data_word, &offset) && file_word(env, offset, &in_file);
  std::printf("stand-in: data written %x, the file still has %x%s\n", data_word, in_file,
              found ? "" : " (not found)");
  char here;
  auto const *fresh = reinterpret_cast<unsigned char const volatile *>(
      (reinterpret_cast<unsigned long>(&here) - Fresh_distance) & ~(Page - 1ul));
  std::printf("stand-in: bss zero %s, fresh stack page zero %s\n",
              all_zero(bss_bytes, sizeof bss_bytes) ? "yes" : "no", all_zero(fresh, Page) ? "yes" : "no");
}

}
