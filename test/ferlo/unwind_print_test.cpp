// The backtrace server's unwinding and printing over musl, on the program
// the fixture recorded: libunwind walks its stack through the accessors of
// the server (registers from an exception state, memory through the read
// callback, the exception-index table of the file that backs the pc's
// region), and each frame gets its line with function, file and line from
// libbacktrace, through the server's image cache.
//   ferlo_unwind_print_test <fixture> <snapshot>

#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "snapshot.h"
#include "unwinder.h"

int check_failures;

void check_failed(char const *file, int line, char const *what)
{
  ++check_failures;
  printf("FAILED %s:%d: %s\n", file, line, what);
}

namespace {

Snapshot_header snapshot;
unsigned char *stack;
Elf_image const *file;
unsigned reads;

// The fixture's memory: its stack, and its file where a segment maps it.
long read_fixture(q7_umword_t address, q7_umword_t *value, int write, Q7::Cap)
{
  ++reads;
  if (write)
    return -1;
  q7_umword_t const in_stack = address - snapshot.stack_start;
  if (address >= snapshot.stack_start && in_stack + 4 <= snapshot.stack_size)
    {
      memcpy(value, stack + in_stack, 4);
      return 0;
    }
  Elf32_Phdr const *p = elf_segment_at(*file, address);
  if (!p || address - p->p_vaddr + 4 > p->p_filesz)
    return -14;
  memcpy(value, static_cast<char const *>(file->image) + p->p_offset + (address - p->p_vaddr), 4);
  return 0;
}

// The fixture runs where it was linked: one region from its first
// segment on, backed by its file from offset 0; the stack is anonymous.
class Fixture_regions final : public Region_source
{
public:
  Fixture_regions(char const *path, uint32_t start, uint32_t end)
  : _path(path), _start(start), _end(end)
  {}
  long find(q7_umword_t addr, q7_umword_t *start) override
  {
    if (addr < _start || addr >= _end)
      return -2;
    *start = _start;
    return 0;
  }
  long get_info(q7_umword_t, char *name, q7_umword_t capacity, uint64_t *offset) override
  {
    snprintf(name, capacity, "%s", _path);
    *offset = 0;
    return 0;
  }

private:
  char const *_path;
  uint32_t _start, _end;
};

bool read_snapshot(char const *path)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  bool ok = fread(&snapshot, sizeof snapshot, 1, f) == 1 && snapshot.magic == Snapshot_magic;
  if (ok)
    {
      stack = static_cast<unsigned char *>(malloc(snapshot.stack_size));
      ok = stack && fread(stack, snapshot.stack_size, 1, f) == 1;
    }
  fclose(f);
  return ok;
}

// The loaded extent of the file: from its first segment to its last.
void extent(Elf_image const &e, uint32_t *start, uint32_t *end)
{
  unsigned n;
  Elf32_Phdr const *p = elf_program_headers(e, &n);
  *start = 0xffffffff;
  *end = 0;
  for (unsigned i = 0; i < n; ++i)
    if (p[i].p_type == PT_LOAD)
      {
        if (p[i].p_vaddr < *start)
          *start = p[i].p_vaddr;
        if (p[i].p_vaddr + p[i].p_memsz > *end)
          *end = p[i].p_vaddr + p[i].p_memsz;
      }
}

// The fixture's file with its DWARF sections overwritten: what a program
// that lies about its files can hand the server.
class Corrupt_files final : public File_source
{
public:
  explicit Corrupt_files(Elf_image const &e)
  : _bytes(static_cast<unsigned char *>(malloc(e.size))), _size(e.size)
  {
    memcpy(_bytes, e.image, e.size);
    Elf_image const copy = { _bytes, _size, {}, nullptr, nullptr };
    static char const *const spoilt[] = { ".debug_info", ".debug_line", ".debug_abbrev" };
    for (char const *name : spoilt)
      {
        Elf_section const s = elf_find_section(copy, name);
        if (s.data)
          memset(_bytes + (s.data - _bytes), 0xff, s.size);
      }
  }
  ~Corrupt_files() override { free(_bytes); }
  bool map(char const *, void **image, size_t *size) override
  {
    *image = _bytes;
    *size = _size;
    return true;
  }
  void unmap(void *, size_t) override {}

private:
  unsigned char *_bytes;
  size_t _size;
};

unsigned count_lines(char const *text)
{
  unsigned n = 0;
  for (; *text; ++text)
    n += *text == '\n';
  return n;
}

q7_exc_regs exception_state()
{
  q7_exc_regs s = {};
  for (int i = 0; i < 13; ++i)
    s.r[i] = snapshot.regs[i];
  s.sp = snapshot.regs[13];
  s.ulr = snapshot.regs[14];
  s.ip = snapshot.regs[15];
  return s;
}

// The text printed, one line after the other.
char const *const expected_functions[] = { "crash_here()", "middle()", "outer()", "main()" };

void check_lines(char const *text, char const *path, uint32_t pc)
{
  char first[128];
  snprintf(first, sizeof first, "#0 0x%08lx = 0x%lx@%s: crash_here() at ",
           static_cast<unsigned long>(pc), static_cast<unsigned long>(pc), path);
  CHECK(!strncmp(text, first, strlen(first)));
  char const *line = text;
  for (unsigned i = 0; i < sizeof expected_functions / sizeof *expected_functions; ++i)
    {
      char number[8];
      snprintf(number, sizeof number, "#%u ", i);
      CHECK(line && !strncmp(line, number, strlen(number)));
      char const *end = line ? strchr(line, '\n') : nullptr;
      CHECK(end != nullptr);
      if (!end)
        return;
      char const *function = strstr(line, expected_functions[i]);
      CHECK(function && function < end);
      char const *at = strstr(line, "unwind_fixture.c:");
      CHECK(at && at < end);
      line = end + 1;
    }
}

}

int main(int argc, char **argv)
{
  if (argc != 3)
    return 2;
  CHECK(read_snapshot(argv[2]));
  Posix_file_source files;
  Elf_image_cache images(&files);
  Elf_image *e = images.get(argv[1]);
  CHECK(e != nullptr);
  if (check_failures)
    return 1;
  file = e;
  uint32_t start, end;
  extent(*e, &start, &end);
  Fixture_regions regions(argv[1], start, end);

  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  q7_exc_regs state = exception_state();
  unwind_and_print(&state, regions, read_fixture, Q7::Cap(), images, out);
  fclose(out);
  fputs(text, stdout);
  check_lines(text, argv[1], snapshot.regs[15]);
  CHECK(reads > 0);

  // The second walk takes the image and its line information from the
  // cache: the same lines.
  char *again = nullptr;
  out = open_memstream(&again, &size);
  state = exception_state();
  unwind_and_print(&state, regions, read_fixture, Q7::Cap(), images, out);
  fclose(out);
  CHECK(e->state != nullptr);
  CHECK(!strcmp(text, again));

  // Corrupt line information: fewer details, the same frames.
  Corrupt_files corrupt(*e);
  Elf_image_cache corrupt_images(&corrupt);
  char *corrupted = nullptr;
  out = open_memstream(&corrupted, &size);
  state = exception_state();
  unwind_and_print(&state, regions, read_fixture, Q7::Cap(), corrupt_images, out);
  fclose(out);
  fputs(corrupted, stdout);
  CHECK(count_lines(corrupted) == count_lines(text));
  CHECK(strstr(corrupted, "crash_here()+0x") != nullptr);
  CHECK(strstr(corrupted, "unwind_fixture.c:") == nullptr);
  free(text);
  free(again);
  free(corrupted);
  printf("%s: %d failed checks\n", argv[0], check_failures);
  return check_failures ? 1 : 0;
}
