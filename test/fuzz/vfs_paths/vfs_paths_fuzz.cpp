// Paths and listings of the file layer on any input: a ".dirinfo" text
// listed into buffers of every size never reads outside the text and
// writes whole records only; a path walk through the mount tree and the
// root directory never reads past the path and gives back every slot it
// took. The kernel answers every call with an IPC failure, so lookups
// below a name fail as a server that does not answer would.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "q7/re/util/counting_cap_alloc.h"
#include "q7/re/vfs/posix.h"
#include "q7/re/vfs/vfs.h"

namespace {

q7_utcb utcb;

void list(uint8_t const *data, size_t size)
{
  if (size < 1)
    return;
  unsigned long const buffer = 1 + data[0] * 4u;
  // The text in memory of its own size, so that a read past it shows.
  std::vector<char> text(data + 1, data + size);
  char const *begin = text.data();
  std::vector<char> out(buffer);
  unsigned long position = 0;
  for (int round = 0; round < 64; ++round)
    {
      long const n = Vorq::Vfs::list_dirinfo(begin, begin + text.size(), &position, out.data(),
                                             buffer);
      FUZZ_CHECK(n >= -22);
      if (n <= 0)
        break;
      FUZZ_CHECK(static_cast<unsigned long>(n) <= buffer);
      FUZZ_CHECK(position <= text.size());
      for (long at = 0; at < n;)
        {
          auto const *d = reinterpret_cast<Vorq::Vfs::Dirent64 const *>(out.data() + at);
          FUZZ_CHECK(d->reclen >= 20 && at + d->reclen <= n);
          FUZZ_CHECK(memchr(d->name, 0, d->reclen - 19));
          at += d->reclen;
        }
    }
}

void walk(uint8_t const *data, size_t size)
{
  static unsigned char counters[Vorq::Util::Counting_cap_alloc::Size];
  static Vorq::Env::Cap_entry const caps[] = {
    { 0x20000, 0, "rom" }, { 0x21000, 0, "abcdefghijklmno" }, { 0xfffff800, 0, "gone" },
    { 0xffffffff, 0xffffffff, {} },
  };
  Vorq::Env env{};
  env.rm = env.mem_alloc = env.log = env.factory = 0x10000;
  env.caps = caps;
  long first = 0x100;
  Vorq::Util::Counting_cap_alloc slots(counters, &first);
  Vorq::Vfs::Vfs fs(&env, &slots);
  // The path exactly as long as the input, ended where the input ends.
  std::string const path(reinterpret_cast<char const *>(data), strnlen(reinterpret_cast<char const *>(data), size));
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back(0);
  long const fd = Vorq::Vfs::Posix::openat(Vorq::Vfs::At_fdcwd, copy.data(), 0, 0);
  if (fd >= 0)
    Vorq::Vfs::Posix::close(int(fd));
  Vorq::Vfs::Posix::faccessat(Vorq::Vfs::At_fdcwd, copy.data(), 4, 0);
  Vorq::Vfs::Ref<Vorq::Vfs::Mount_node> deepest, mounted;
  Vorq::Vfs::Path_rest const rest = Vorq::Vfs::find_mount(fs.mount_root(), copy.data(), &deepest, &mounted);
  FUZZ_CHECK(rest.text >= copy.data() && rest.text + rest.length == copy.data() + path.size());
  // Nothing kept a slot.
  Q7::Cap const c = slots.alloc();
  FUZZ_CHECK(c.cap() == 0x100000);
}

}

extern "C" q7_ipc_pair q7_ipc_syscall(q7_msgtag_t, q7_umword_t, q7_cap_sel_t, q7_timeout_t,
                                      q7_umword_t, q7_umword_t)
{
  utcb.error = Q7_IPC_ENOT_EXISTENT;
  return q7_ipc_pair_of(Q7_MSGTAG_ERROR, 0);
}

extern "C" q7_utcb *q7_current_utcb(void) { return &utcb; }

extern "C" uint64_t q7_kip_clock_us(void) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (!size)
    return 0;
  if (data[0] & 1)
    list(data + 1, size - 1);
  else
    walk(data + 1, size - 1);
  return 0;
}
