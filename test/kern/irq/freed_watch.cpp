/*
 * The constructor revokes access to the whole pages around an object, and a SIGSEGV handler notes
 * a hit inside the object, then reopens the pages so that the faulting instruction runs again and
 * succeeds. The range, the flag and the previous handler are shared by the whole file, so two
 * watches must not exist at once.
 */
#include "freed_watch.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::uintptr_t object_begin, object_end, pages_begin, pages_end;
bool volatile was_touched;
struct sigaction previous;

void open_pages()
{
  if (pages_end > pages_begin)
    mprotect(reinterpret_cast<void *>(pages_begin), pages_end - pages_begin, PROT_READ | PROT_WRITE);
}

void on_fault(int sig, siginfo_t *info, void *)
{
  std::uintptr_t const a = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (a < pages_begin || a >= pages_end)
    {
      // A fault of its own: the code crashes as it would unwatched.
      sigaction(sig, &previous, nullptr);
      return;
    }
  if (a >= object_begin && a < object_end)
    was_touched = true;
  open_pages();
}

}

Freed_watch::Freed_watch(void const *object, std::size_t size)
{
  std::uintptr_t const page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  object_begin = reinterpret_cast<std::uintptr_t>(object);
  object_end = object_begin + size;
  // Protection works on whole pages: with 4096-byte pages, 0x20 bytes at 0x5010 give 0x5000 to
  // 0x6000. A touch beside the object opens them too, unflagged.
  pages_begin = object_begin & ~(page - 1);
  pages_end = (object_end + page - 1) & ~(page - 1);
  was_touched = false;
  struct sigaction sa = {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &previous);
  if (mprotect(reinterpret_cast<void *>(pages_begin), pages_end - pages_begin, PROT_NONE))
    std::abort();
}

Freed_watch::~Freed_watch()
{
  open_pages();
  sigaction(SIGSEGV, &previous, nullptr);
  pages_begin = pages_end = 0;
}

bool Freed_watch::touched() const { return was_touched; }
