/* hello_c's file layer through the C library: its own boot module read,
 * and with the module rom/hello.txt a file read, sought, stat'ed and
 * mapped, the listings of "rom" and "/", anonymous mappings, malloc up to
 * its limit, the calls a dynamic linker makes to map a library replayed
 * on the program's own file, a fixed mapping over the loader refused, and
 * the standard streams, which end with standard output closed. */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hello_files.h"

enum { Page = 4096, Mib = 1 << 20 };

static char buffer[Page];

static void reads(FILE *f)
{
  size_t const a = fread(buffer, 1, Page, f);
  size_t const b = fread(buffer, 1, Page, f);
  size_t const c = fread(buffer, 1, Page, f);
  printf("hello_c: freads %zu %zu %zu\n", a, b, c);
  fclose(f);

  int const fd = open("rom/hello.txt", O_RDONLY);
  struct stat st;
  fstat(fd, &st);
  printf("hello_c: fstat size %lld mode %o\n", (long long)st.st_size, (unsigned)st.st_mode);
  printf("hello_c: lseek end %lld\n", (long long)lseek(fd, 0, SEEK_END));
  lseek(fd, Page, SEEK_SET);
  int left = -1;
  ioctl(fd, FIONREAD, &left);
  printf("hello_c: fionread %d\n", left);
  errno = 0;
  long const w = write(fd, "x", 1);
  printf("hello_c: write %ld errno %d\n", w, errno);
  lseek(fd, 6000, SEEK_SET);
  long const past = read(fd, buffer, 10);
  ioctl(fd, FIONREAD, &left);
  printf("hello_c: past the end read %ld fionread %d\n", past, left);
  close(fd);
  errno = 0;
  printf("hello_c: stat missing %d errno %d\n", stat("rom/missing", &st), errno);
}

static void listing(char const *path)
{
  DIR *d = opendir(path);
  if (!d) {
    printf("hello_c: opendir %s failed %d\n", path, errno);
    return;
  }
  printf("hello_c: list %s:", path);
  for (struct dirent *e = readdir(d); e; e = readdir(d))
    printf(" %s/%d", e->d_name, e->d_type);
  printf("\n");
  closedir(d);
}

static void mappings(void)
{
  int const fd = open("rom/hello.txt", O_RDONLY);
  pread(fd, buffer, Page, 0);
  char const *shared = mmap(0, 5000, PROT_READ, MAP_SHARED, fd, 0);
  printf("hello_c: shared map %s\n",
         shared != MAP_FAILED && !memcmp(shared, buffer, Page) ? "shows the file" : "wrong");
  char *copy = mmap(0, 5000, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  int same = copy != MAP_FAILED && !memcmp(copy, buffer, Page);
  if (copy != MAP_FAILED)
    copy[0] ^= 0x55;
  char first;
  pread(fd, &first, 1, 0);
  printf("hello_c: private map %s, file %s\n", same ? "a copy" : "wrong",
         first == buffer[0] ? "unchanged" : "changed");
  munmap((void *)shared, 5000);
  munmap(copy, 5000);
  errno = 0;
  void *odd = mmap(0, Page, PROT_READ, MAP_SHARED, fd, 100);
  printf("hello_c: mmap at offset 100 %s errno %d\n", odd == MAP_FAILED ? "fails" : "works", errno);
  close(fd);

  static unsigned long const sizes[] = { 32 * Mib, Mib };
  for (unsigned i = 0; i < 2; ++i) {
    char *m = mmap(0, sizes[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      printf("hello_c: anonymous %lu failed %d\n", sizes[i], errno);
      continue;
    }
    for (unsigned long at = 0; at < sizes[i]; at += Page)
      m[at] = 1;
    printf("hello_c: anonymous %lu touched, munmap %d\n", sizes[i], munmap(m, sizes[i]));
  }
  char *big = malloc(8 * Mib);
  if (big)
    memset(big, 1, 8 * Mib);
  printf("hello_c: malloc 8 MiB %s\n", big ? "works" : "fails");
  free(big);
}

/* What a dynamic linker does to map a library: read its header, reserve
 * the span, map the file into it, make it read-only, and undo it all. */
static void loader_sequence(char const *self)
{
  int const fd = open(self, O_RDONLY);
  struct stat st;
  long const got = read(fd, buffer, 52);
  int const s = fstat(fd, &st);
  size_t const span = ((size_t)st.st_size + Page - 1) & ~(size_t)(Page - 1);
  char *area = mmap(0, span + Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  char *at = mmap(area + Page, span, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
  int const same = at == area + Page && !memcmp(at, buffer, 52);
  int const p = mprotect(at, span, PROT_READ);
  int const u = munmap(at, span);
  int const a = munmap(area, span + Page);
  printf("hello_c: loader sequence read %ld fstat %d fixed map %s mprotect %d munmap %d %d close %d\n",
         got, s, same ? "inside the area" : "wrong", p, u, a, close(fd));
}

/* Mapping over the loader's own image fails, and the loader still serves
 * the faults after it. */
static void fixed_over_the_loader(unsigned long loader_at)
{
  errno = 0;
  void *at = mmap((void *)loader_at, Page, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  int const e = errno;
  static char after[4 * Page];
  for (unsigned i = 0; i < sizeof after; i += Page)
    after[i] = 1;
  printf("hello_c: fixed map over the loader %s errno %d\n", at == MAP_FAILED ? "fails" : "works",
         e);
}

/* malloc takes memory until there is none left, and answers NULL then;
 * what it took goes back whole. */
static void malloc_to_the_end(void)
{
  enum { Chunk = 16 * Mib };
  void **last = 0;
  unsigned chunks = 0;
  for (void **p; (p = malloc(Chunk)); last = p, ++chunks)
    *p = last;
  while (last) {
    void **before = *last;
    free(last);
    last = before;
  }
  char *again = malloc(Chunk);
  printf("hello_c: malloc up to NULL %s, then %s\n", chunks > 1 ? "took chunks" : "took none",
         again ? "works again" : "fails");
  free(again);
}

static void streams(void)
{
  char line[601];
  memset(line, 'l', 600);
  line[600] = 0;
  printf("hello_c: long %s\n", line);
  printf("hello_c: close 99 %d errno %d\n", close(99), errno);
  errno = 0;
  printf("hello_c: seek stdout %lld errno %d\n", (long long)lseek(1, 0, SEEK_CUR), errno);
  printf("hello_c: stdout flags %d\n", fcntl(1, F_GETFL));
  fflush(stdout);
  close(1);
  fprintf(stderr, "hello_c: stderr after close(1)\n");
}

void hello_own_file(char const *self)
{
  int const fd = open(self, O_RDONLY);
  char head[4] = { 0 };
  long const n = read(fd, head, sizeof head);
  close(fd);
  printf("hello_c: %s %s\n", self, n == 4 && !memcmp(head, "\177ELF", 4) ? "is an ELF file" : "unread");
}

void hello_files(char const *self, unsigned long loader_at)
{
  FILE *f = fopen("rom/hello.txt", "r");
  if (!f)
    return;
  reads(f);
  listing("rom");
  listing("/");
  mappings();
  loader_sequence(self);
  if (loader_at)
    fixed_over_the_loader(loader_at);
  malloc_to_the_end();
  streams();
}
