// The root task's protocols as the first program's client: name-space
// queries through a name space of its own, the dataspace operations on a
// file and on memory of its own (and what a read-only capability
// refuses), the memory allocator's quota and what it creates, its region
// map, a log of its own, the end of an object whose last capability goes,
// and its parent's answers to signals other than the exit.

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <time.h>

#include "checks.h"
#include "kern/test_debug_svc.h"
#include "q7/log.h"
#include "q7/protocols.h"
#include "q7/re/dataspace.h"
#include "q7/re/mem_alloc.h"
#include "q7/re/namespace.h"
#include "q7/re/rm.h"
#include "q7/task_proto.h"

namespace First {

namespace {

enum : q7_umword_t
{
  Page = 4096,
  Map_at = 0x60000000,          // no region there: maps go straight into the task
  Rm_search = 0x20000,
  Rm_rw = 0x6,
  Number = 0x40001,             // a typed number argument
  Strong = 0x2,
  Ns_read = 0x4,
  Op_register = 1,
  Anonymous = 0x1,              // contiguous memory, charged when made
};

enum : int
{
  Proto_ns = 0x4001,
  Proto_log = -13,
  Proto_rm = 0x4005,
  Proto_mem_alloc = 0x400B,
  Proto_parent = 0x4002,
  Proto_dataspace = 0x4000,
};

// One call with words from MR0 and a capability slot to receive into;
// the IPC failure or the reply label.
long call(q7_umword_t cap, int proto, std::initializer_list<q7_umword_t> words, unsigned items = 0,
          q7_umword_t rcv_slot = 0)
{
  q7_utcb *u = q7_current_utcb();
  unsigned i = 0;
  for (q7_umword_t w : words)
    u->mr[i++] = w;
  u->br[0] = 0;
  u->br[1] = rcv_slot ? rcv_slot | Q7_ITEM_RCV_CAP : 0;
  u->br[2] = 0;
  return Q7::result_code(Q7::call(Q7::Cap(cap), q7_msgtag(proto, i - 2 * items, items, 0), u).tag, u);
}

long create(q7_umword_t alloc, std::initializer_list<q7_umword_t> words, q7_umword_t *slot)
{
  *slot = new_slot();
  return call(alloc, Q7_PROTO_FACTORY, words, 0, *slot);
}

void quota(q7_umword_t alloc, q7_umword_t out[5])
{
  call(alloc, Proto_mem_alloc, { 0 });
  std::memcpy(out, q7_current_utcb()->mr, 5 * sizeof(q7_umword_t));
}

// A name space of the program's own that names "rom".
q7_umword_t own_name_space(Vorq::Env const *env, long *registered)
{
  q7_umword_t ns;
  create(env->mem_alloc, { Proto_ns }, &ns);
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_register;
  u->mr[1] = Ns_read;
  u->mr[2] = 3;
  std::memcpy(&u->mr[3], "rom", 3);
  u->mr[4] = Q7_ITEM_MAP;
  u->mr[5] = (named_cap(env, "rom") & ~q7_umword_t(0xfff)) | 0x37;
  u->br[0] = 0;
  *registered = Q7::result_code(Q7::call(Q7::Cap(ns), q7_msgtag(Proto_ns, 4, 1, 0), u).tag, u);
  return ns;
}

struct Walk
{
  long first, second;
  char rest[32];
};

// path through ns, then its rest through the name space the first step gave.
Walk walk(q7_umword_t ns, char const *path, q7_umword_t target)
{
  Walk w{};
  Vorq::Namespace::Answer a;
  q7_umword_t const next = new_slot();
  w.first = Vorq::Namespace(Q7::Cap(ns)).query_raw(path, unsigned(std::strlen(path)),
                                                    next | Q7_ITEM_RCV_CAP, &a);
  std::memcpy(w.rest, a.rest, a.rest_len < sizeof w.rest - 1 ? a.rest_len : sizeof w.rest - 1);
  w.second = Vorq::Namespace(Q7::Cap(next)).query_raw(w.rest, unsigned(std::strlen(w.rest)),
                                                      target | Q7_ITEM_RCV_CAP, &a);
  return w;
}

void queries(Vorq::Env const *env, q7_umword_t *file)
{
  long reg;
  q7_umword_t const ns = own_name_space(env, &reg);
  *file = new_slot();
  Walk const hello = walk(ns, "rom/hello.txt", *file);
  Walk const missing = walk(ns, "rom/missing", new_slot());
  std::printf("stand-in: register %ld, query rom/hello.txt %lx rest '%s' then %ld, "
              "rom/missing %lx then %ld\n", reg, hello.first, hello.rest, hello.second,
              missing.first, missing.second);
}

void file_operations(q7_umword_t file)
{
  long const info = call(file, Proto_dataspace, { 2 });
  q7_umword_t const size = q7_current_utcb()->mr[0], flags = q7_current_utcb()->mr[2];
  Vorq::Dataspace ds{ Q7::Cap(file) };
  unsigned order = 12;
  long const read_map = ds.map(0, &order, 4, Map_at, Q7::Cap());
  char first[5] = {};
  std::memcpy(first, reinterpret_cast<char const *>(Map_at), 4);
  order = 12;
  long const write_map = ds.map(0, &order, 6, Map_at + Page, Q7::Cap());
  long const clear = ds.clear(0, 16);
  long const copy_in = ds.copy_in(0, Q7::Cap(file), 0, 16);
  std::printf("stand-in: file info %ld size %lx flags %lx, read map %ld '%s', through the "
              "read-only capability: write map %ld, clear %ld, copy-in %ld\n",
              info, (unsigned long)size, (unsigned long)flags, read_map, first, write_map, clear,
              copy_in);
}

// A dataspace of its own: the file copied in, read through a map of the
// page and through the program's region map, then cleared.
void own_dataspace(Vorq::Env const *env, q7_umword_t file)
{
  q7_umword_t const ds = new_slot();
  long const made = Vorq::Mem_alloc(Q7::Cap(env->mem_alloc)).alloc(2 * Page, Q7::Cap(ds), 0, 0);
  Vorq::Dataspace d{ Q7::Cap(ds) };
  long const copied = d.copy_in(Page, Q7::Cap(file), 0, 8);
  unsigned order = 12;
  long const mapped = d.map(Page, &order, 4, Map_at + 3 * Page, Q7::Cap());
  char const through_map = *reinterpret_cast<char const volatile *>(Map_at + 3 * Page);
  q7_umword_t start = 0x50000000;
  // The capability goes with its write right: the map's region is writable.
  Vorq::Rm(Q7::Cap(env->rm)).attach_named(&start, 2 * Page, Rm_search | Rm_rw,
                                           Q7::Cap(ds | Q7_FPAGE_RWX), 0, 12, Q7::Cap(), "copy", 0);
  char const volatile *p = reinterpret_cast<char const volatile *>(start + Page);
  char got[9] = {};
  for (unsigned i = 0; i < 8; ++i)
    got[i] = p[i];
  long const cleared = d.clear(Page, Page);
  std::printf("stand-in: own dataspace %ld, copy-in %ld '%s', map %ld '%c', clear %ld and it reads "
              "%d\n", made, copied, got, mapped, through_map, cleared, p[0]);
}

// What an allocator's quota says, and whether the dataspaces of pages
// size charged at creation (anonymous memory) fit under it.
void allocator_objects(Vorq::Env const *env)
{
  q7_umword_t before[5], after[5];
  quota(env->mem_alloc, before);
  std::printf("stand-in: quota limit %lx\n", (unsigned long)before[0]);
  q7_umword_t log, rm, child, ns, other;
  long const l = create(env->mem_alloc, { q7_umword_t(Proto_log), 4 << 16 | 2, 0x00707061,
                                          2 << 16 | 2, 'g' }, &log);
  long const r = create(env->mem_alloc, { Proto_rm }, &rm);
  long const c = create(env->mem_alloc, { q7_umword_t(Q7_PROTO_FACTORY), Number, 2 * Page },
                        &child);
  Vorq::Mem_alloc const small{ Q7::Cap(child) };
  long const one = small.alloc(Page, Q7::Cap(new_slot()), Anonymous, 0);
  long const past = small.alloc(Page, Q7::Cap(new_slot()), Anonymous, 0);
  std::printf("stand-in: create log %ld, region map %ld, child allocator of 8 KiB %ld: "
              "a page %ld, the next %ld\n", l, r, c, one, past);
  q7_log_write(log, "hello from app\n", 15);

  // A name space whose only capability goes dies with it: the allocator's
  // page for it goes back.
  create(env->mem_alloc, { q7_umword_t(Q7_PROTO_FACTORY), Number, 16 * Page }, &other);
  quota(other, before);
  long const n = create(other, { Proto_ns }, &ns);
  quota(other, after);
  bool const charged = std::memcmp(before, after, sizeof before) != 0;
  Q7::drop_own_cap(Q7::Cap(ns), q7_current_utcb());
  timespec const wait = { 0, 20 * 1000 * 1000 };
  nanosleep(&wait, nullptr);
  quota(other, after);
  std::printf("stand-in: name space %ld charged %s, after its capability went the quota is back %s\n",
              n, charged ? "yes" : "no", std::memcmp(before, after, sizeof before) ? "no" : "yes");
}

void own_region_map(Vorq::Env const *env)
{
  q7_umword_t const ds = new_slot();
  Vorq::Mem_alloc(Q7::Cap(env->mem_alloc)).alloc(Page, Q7::Cap(ds), 0, 0);
  Vorq::Rm rm(Q7::Cap(env->rm));
  q7_umword_t start = 0x50000000;
  long const at = rm.attach_named(&start, Page, Rm_search | Rm_rw, Q7::Cap(ds | Q7_FPAGE_RWX), 0,
                                  12, Q7::Cap(), "scratch", 0);
  *reinterpret_cast<unsigned volatile *>(start) = 0xabcd;
  char name[48] = {};
  q7_umword_t len = sizeof name;
  uint64_t offset = 0;
  long const info = rm.get_info(start, name, &len, &offset);
  Vorq::Rm::Range const *ranges;
  long const n = rm.get_regions(start, &ranges);
  q7_umword_t const first = n > 0 ? ranges[0].start : 0;
  Q7::Cap back;
  long const off = rm.detach(start, Page, &back, Q7::Cap(), 0);
  std::printf("stand-in: attach %ld at %lx, touched %x, get_info %ld '%s', get_regions from it "
              "%ld first %lx, detach %ld\n", at, (unsigned long)start,
              *reinterpret_cast<unsigned volatile *>(start), info, name, n, (unsigned long)first, off);
}

void parent_signals(Vorq::Env const *env)
{
  long const short_one = call(env->parent, Proto_parent, { 0, 9 });
  long const nine = call(env->parent, Proto_parent, { 0, 9, 0 });
  std::printf("stand-in: parent: two words %ld, signal 9 %ld\n", short_one, nine);
}

}

unsigned long time_two_step_query(Vorq::Env const *env)
{
  long reg;
  q7_umword_t const ns = own_name_space(env, &reg);
  q7_umword_t const target = new_slot();
  register unsigned long count asm("r0");
  asm volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
  walk(ns, "rom/hello.txt", target);
  asm volatile("svc %[read]" : "=r"(count) : [read] "i"(TEST_SVC_READ) : "memory");
  return count;
}

void check_clients(Vorq::Env const *env)
{
  q7_umword_t file;
  queries(env, &file);
  file_operations(file);
  own_dataspace(env, file);
  allocator_objects(env);
  own_region_map(env);
  parent_signals(env);
}

}
