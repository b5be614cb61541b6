// The backtrace server's libraries over musl, on the program the fixture
// recorded, without the fixture running. libunwind's ARM remote unwinder
// walks the stack through the exception-index tables it reads from the
// fixture's memory, or through the DWARF frame table it loads from the
// fixture's file (libunwind's file mapping, and its memory from mmap), and
// names every frame from the symbol table; libbacktrace's DWARF reader,
// through our declarations of its interior, finds the source line of the
// recorded pc.
//   ferlo_libraries_test <fixture> <snapshot> exidx|debug-frame|line

#include <elf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend_record.h"
#include "backtrace_dwarf.h"
#include "check.h"
#include "libunwind_internal.h"
#include "snapshot.h"

// The large-file name libbacktrace calls (the platform layer's).
extern "C" int fcntl64(int fd, int command, ...);

int check_failures;

void check_failed(char const *file, int line, char const *what)
{
  ++check_failures;
  printf("FAILED %s:%d: %s\n", file, line, what);
}

namespace {

// The stopped program as a debugger has it: its file, mapped here, and the
// registers and stack of the snapshot.
struct Target
{
  char const *path;
  elf_image file;
  Snapshot_header snapshot;
  unsigned char *stack;
  bool by_debug_frame;
  unw_dyn_info_t table;
  bool table_made;
};

Elf32_Ehdr const &header(Target const &t)
{
  return *static_cast<Elf32_Ehdr const *>(t.file.image);
}

Elf32_Phdr const *segments(Target const &t)
{
  return reinterpret_cast<Elf32_Phdr const *>(static_cast<char const *>(t.file.image) +
                                              header(t).e_phoff);
}

// The bytes of the file that the program sees at address, n of them.
void const *loaded(Target const &t, unw_word_t address, size_t n)
{
  for (int i = 0; i < header(t).e_phnum; ++i) {
    Elf32_Phdr const &p = segments(t)[i];
    if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr + n <= p.p_filesz)
      return static_cast<char const *>(t.file.image) + p.p_offset + (address - p.p_vaddr);
  }
  return nullptr;
}

Elf32_Shdr const *section(Target const &t, char const *name)
{
  auto const *sections = reinterpret_cast<Elf32_Shdr const *>(
    static_cast<char const *>(t.file.image) + header(t).e_shoff);
  char const *names = static_cast<char const *>(t.file.image) +
                      sections[header(t).e_shstrndx].sh_offset;
  for (int i = 0; i < header(t).e_shnum; ++i)
    if (!strcmp(names + sections[i].sh_name, name))
      return &sections[i];
  return nullptr;
}

// The executable segment: where the program's code is.
bool code_range(Target const &t, unw_word_t *start, unw_word_t *end)
{
  for (int i = 0; i < header(t).e_phnum; ++i) {
    Elf32_Phdr const &p = segments(t)[i];
    if (p.p_type == PT_LOAD && (p.p_flags & PF_X)) {
      *start = p.p_vaddr;
      *end = p.p_vaddr + p.p_memsz;
      return true;
    }
  }
  return false;
}

// Where the file's start is in the program: libunwind's segment base, from
// which it takes the file's load offset (none for this program, which runs
// where it was linked).
unw_word_t segment_base(Target const &t)
{
  for (int i = 0; i < header(t).e_phnum; ++i)
    if (segments(t)[i].p_type == PT_LOAD && segments(t)[i].p_offset == 0)
      return segments(t)[i].p_vaddr;
  return 0;
}

int find_proc_info(unw_addr_space_t as, unw_word_t ip, unw_proc_info_t *pi, int need_info,
                   void *arg)
{
  auto &t = *static_cast<Target *>(arg);
  unw_word_t start, end;
  if (!code_range(t, &start, &end) || ip < start || ip >= end)
    return -UNW_ENOINFO;
  if (t.by_debug_frame) {
    if (!t.table_made) {
      // The segment base of a .debug_frame table is the load bias (none
      // here). libunwind 1.6.2 also subtracts the first segment's link
      // address from every address it looks up there (its load offset),
      // which no address of the table expects: without it, it finds none.
      t.table_made = _Uarm_dwarf_find_debug_frame(0, &t.table, ip, 0, t.path, start, end);
      t.table.load_offset = 0;
    }
    if (!t.table_made)
      return -UNW_ENOINFO;
    // The table is in this program's memory, read through libunwind's local
    // accessors, which take any argument for a cursor of their own and
    // check its pages with msync, a call this system does not serve.
    return _Uarm_search_unwind_table(as, ip, &t.table, pi, need_info, nullptr);
  }
  Elf32_Shdr const *exidx = section(t, ".ARM.exidx");
  if (!exidx)
    return -UNW_ENOINFO;
  t.table = {};
  t.table.format = UNW_INFO_FORMAT_ARM_EXIDX;
  t.table.start_ip = start;
  t.table.end_ip = end;
  t.table.u.rti.table_data = exidx->sh_addr;
  t.table.u.rti.table_len = exidx->sh_size;
  return _Uarm_search_unwind_table(as, ip, &t.table, pi, need_info, arg);
}

int get_dyn_info_list_addr(unw_addr_space_t, unw_word_t *, void *)
{
  return -UNW_ENOINFO;
}

int access_mem(unw_addr_space_t, unw_word_t address, unw_word_t *value, int write, void *arg)
{
  auto const &t = *static_cast<Target const *>(arg);
  if (write)
    return -UNW_EINVAL;
  void const *from = nullptr;
  unw_word_t const in_stack = address - t.snapshot.stack_start;
  if (address >= t.snapshot.stack_start && in_stack + 4 <= t.snapshot.stack_size)
    from = t.stack + in_stack;
  else
    from = loaded(t, address, 4);
  if (!from)
    return -UNW_EINVAL;
  memcpy(value, from, 4);
  return 0;
}

int access_reg(unw_addr_space_t, unw_regnum_t reg, unw_word_t *value, int write, void *arg)
{
  auto &t = *static_cast<Target *>(arg);
  if (reg < 0 || reg > 15)
    return -UNW_EBADREG;
  if (write)
    t.snapshot.regs[reg] = *value;
  else
    *value = t.snapshot.regs[reg];
  return 0;
}

int access_fpreg(unw_addr_space_t, unw_regnum_t, unw_fpreg_t *, int, void *)
{
  return -UNW_EBADREG;
}

int resume(unw_addr_space_t, unw_cursor_t *, void *)
{
  return -UNW_EINVAL;
}

int get_proc_name(unw_addr_space_t as, unw_word_t ip, char *name, size_t size, unw_word_t *offset,
                  void *arg)
{
  auto &t = *static_cast<Target *>(arg);
  return _Uelf32_get_proc_name_in_image(as, &t.file, segment_base(t), 0, ip, name, size,
                                        offset);
}

unw_accessors_t accessors = {find_proc_info, _Uarm_put_unwind_info, get_dyn_info_list_addr,
                             access_mem,     access_reg,            access_fpreg,
                             resume,         get_proc_name};

bool map_file(char const *path, elf_image *image)
{
  int const fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  image->size = st.st_size;
  image->image = mmap(nullptr, image->size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  return image->image != MAP_FAILED;
}

bool read_snapshot(char const *path, Target *t)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  bool ok = fread(&t->snapshot, sizeof t->snapshot, 1, f) == 1 &&
            t->snapshot.magic == Snapshot_magic;
  if (ok) {
    t->stack = static_cast<unsigned char *>(malloc(t->snapshot.stack_size));
    ok = t->stack && fread(t->stack, t->snapshot.stack_size, 1, f) == 1;
  }
  fclose(f);
  return ok;
}

// The fixture's frames from the innermost out; the start-up code's beyond
// main are the C library's and are not looked at.
char const *const expected_frames[] = {"crash_here", "middle", "outer", "main"};
constexpr int Frames = sizeof expected_frames / sizeof *expected_frames;

void walk(Target &t)
{
  unw_addr_space_t as = unw_create_addr_space(&accessors, 0);
  CHECK(as != nullptr);
  unw_cursor_t cursor;
  CHECK(unw_init_remote(&cursor, as, &t) == 0);
  unw_word_t previous_sp = 0;
  for (int frame = 0; frame < Frames; ++frame) {
    char name[64] = "";
    unw_word_t offset = 0, ip = 0, sp = 0;
    CHECK(unw_get_reg(&cursor, UNW_REG_IP, &ip) == 0);
    CHECK(unw_get_reg(&cursor, UNW_REG_SP, &sp) == 0);
    CHECK(unw_get_proc_name(&cursor, name, sizeof name, &offset) == 0);
    printf("#%d 0x%08lx sp 0x%08lx %s+0x%lx\n", frame, static_cast<unsigned long>(ip),
           static_cast<unsigned long>(sp), name, static_cast<unsigned long>(offset));
    CHECK(!strcmp(name, expected_frames[frame]));
    CHECK(offset > 0);
    // Each caller's frame lies above its callee's.
    CHECK(sp > previous_sp);
    previous_sp = sp;
    if (frame + 1 < Frames)
      CHECK(unw_step(&cursor) > 0);
  }
  unw_destroy_addr_space(as);
}

void on_error(void *, char const *message, int error)
{
  printf("libbacktrace: %s (%d)\n", message, error);
}

struct Line
{
  char file[256];
  int line;
  char function[64];
};

int on_line(void *data, uintptr_t, char const *file, int line, char const *function)
{
  auto &l = *static_cast<Line *>(data);
  snprintf(l.file, sizeof l.file, "%s", file ? file : "");
  snprintf(l.function, sizeof l.function, "%s", function ? function : "");
  l.line = line;
  return 1;
}

// The text of line n of the file, or an empty one.
void read_source_line(char const *path, int n, char *text, size_t size)
{
  text[0] = '\0';
  FILE *f = fopen(path, "r");
  for (int i = 1; f && fgets(text, static_cast<int>(size), f) && i < n; ++i)
    text[0] = '\0';
  if (f)
    fclose(f);
}

void look_up_line(Target &t)
{
  static char const *const names[DEBUG_MAX] = {
    ".debug_info", ".debug_line",        ".debug_abbrev",   ".debug_ranges",  ".debug_str",
    ".debug_addr", ".debug_str_offsets", ".debug_line_str", ".debug_rnglists"};
  dwarf_sections sections = {};
  for (int i = 0; i < DEBUG_MAX; ++i)
    if (Elf32_Shdr const *s = section(t, names[i])) {
      sections.data[i] = static_cast<unsigned char const *>(t.file.image) + s->sh_offset;
      sections.size[i] = s->sh_size;
    }
  // A file libbacktrace cannot open itself: the line must come from the
  // reader filled in here, through the state's line lookup.
  static char const elsewhere[] = "/nonexistent";
  backtrace_state *state = backtrace_create_state(elsewhere, 0, on_error, nullptr);
  CHECK(state != nullptr);
  if (!state)
    return;
  CHECK(state->filename == elsewhere && state->threaded == 0 && !state->fileline_fn);
  CHECK(backtrace_dwarf_add(state, 0, &sections, header(t).e_ident[EI_DATA] == ELFDATA2MSB,
                            nullptr, on_error, nullptr, &state->fileline_fn, nullptr) == 1);
  Line l = {};
  CHECK(backtrace_pcinfo(state, t.snapshot.regs[15], on_line, on_error, &l) == 1);
  printf("0x%08lx: %s at %s:%d\n", static_cast<unsigned long>(t.snapshot.regs[15]), l.function,
         l.file, l.line);
  CHECK(!strcmp(l.function, "crash_here"));
  char text[256];
  read_source_line(l.file, l.line, text, sizeof text);
  CHECK(strstr(text, "__asm__ volatile") != nullptr);
}

// Large-file fcntl as libbacktrace calls it: the argument reaches fcntl.
void set_close_on_exec(char const *path)
{
  int const fd = open(path, O_RDONLY);
  CHECK(fd >= 0);
  CHECK(fcntl64(fd, F_SETFD, FD_CLOEXEC) == 0);
  CHECK(fcntl64(fd, F_GETFD) == FD_CLOEXEC);
  close(fd);
}

}

int main(int argc, char **argv)
{
  if (argc != 4)
    return 2;
  Target t = {};
  t.path = argv[1];
  t.by_debug_frame = !strcmp(argv[3], "debug-frame");
  // One way of unwinding at a time: libunwind reads its choice once.
  setenv("UNW_ARM_UNWIND_METHOD", t.by_debug_frame ? "1" : "4", 1);
  CHECK(map_file(argv[1], &t.file));
  CHECK(read_snapshot(argv[2], &t));
  if (check_failures)
    return 1;
  if (!strcmp(argv[3], "line")) {
    look_up_line(t);
    set_close_on_exec(argv[1]);
    printf("%s line: %d failed checks\n", argv[0], check_failures);
    return check_failures ? 1 : 0;
  }
  unsigned long const maps_before = backend_calls.map;
  walk(t);
  if (t.by_debug_frame) {
    CHECK(t.table_made);
    // Its frame index is memory of its own, mapped, not the heap's.
    CHECK(backend_calls.map > maps_before);
  }
  printf("%s %s: %d failed checks\n", argv[0], argv[3], check_failures);
  return check_failures ? 1 : 0;
}
