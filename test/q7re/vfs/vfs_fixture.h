/*
 * Answers the system's calls in host memory. SetUp registers one handler per server in k.objects,
 * keyed by slot, and fills env with the matching capabilities; a test then adds its initial
 * capabilities and calls make_vfs, which builds the Vfs from them. A handler takes its request
 * from the message registers and writes the reply over them. The dataspaces table ties the servers
 * together: name spaces and the allocator enter records, copy_in and the region map look them up
 * by slot. Mapped memory is a copy, so a write to the arena reaches its dataspace only when the
 * region is detached.
 */
#pragma once
// A program's file system over fake servers: a log, a factory that makes
// semaphores, a memory allocator whose dataspaces hold bytes, name spaces
// of files, and the real region-map core serving the program's map over an
// arena of host memory, so that mappings can be read and written.

#include "fake_kernel.h"

#include <sys/mman.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "q7/log.h"
#include "q7/protocols.h"
#include "q7/re/util/counting_cap_alloc.h"
#include "q7/re/util/region_ops.h"
#include "q7/re/util/rm_server.h"
#include "q7/re/vfs/dataspace_file.h"
#include "q7/re/vfs/vfs.h"

namespace Vfs_test {

using namespace Vorq::Vfs;

// The servers' slots, and those tests choose for themselves, stay below First_free_slot, where the
// allocator begins. The arena is 64 MiB.
enum : unsigned
{
  Rm_slot = 0x10,
  Mem_slot = 0x11,
  Log_slot = 0x12,
  Factory_slot = 0x13,
  First_free_slot = 0x100,
  Arena_size = 64u << 20,
};

struct Dataspace
{
  // The size reported to clients. It is independent of bytes.size(), and copying into the
  // dataspace does not change it.
  uint64_t size;
  std::string bytes;      // what is written; the rest reads as zero
  bool copies = true;     // answers copy_in
  uint64_t allocated = 0;
  // While false, a map request is answered with -38.
  bool maps = false;      // answers map requests, with the window asked for
  std::vector<std::pair<uint64_t, unsigned>> mapped{};  // offset and order of each
};

struct Log
{
  std::vector<Fake::Call> writes;
  std::string text;
  std::string input;       // what reads get
  // This and attributes_answer are the labels of the replies; a test sets a negative one to make
  // the call fail.
  long bind_answer = 0;
  long attributes_answer = 0;
  unsigned reads = 0;
  // Calls made on any semaphore that came from the factory.
  unsigned downs = 0;
};

// Rm_server takes the class itself as its parameter, so its dispatch works on the regions held in
// this same object. hi is the last address inside the map, not the one after it.
struct Map : Vorq::Util::Region_map<Vorq::Region_handler>, Vorq::Util::Rm_server<Map>
{
  Map(q7_umword_t lo, q7_umword_t hi) : Region_map(lo, hi) {}
};

// The low 12 bits do not belong to the slot number: 0x21000 gives 0x21.
inline unsigned slot_of(q7_umword_t cap) { return cap >> 12; }

class Vfs_fixture : public Fake_kernel_test
{
protected:
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    arena = static_cast<char *>(mmap(nullptr, Arena_size, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(arena, MAP_FAILED);
    map = std::make_unique<Map>(q7_umword_t(reinterpret_cast<uintptr_t>(arena)),
                                q7_umword_t(reinterpret_cast<uintptr_t>(arena) + Arena_size - 1));
    serve_rm();
    serve_mem_alloc();
    serve_log();
    serve_factory();
    env.rm = Rm_slot << 12;
    env.mem_alloc = Mem_slot << 12;
    env.log = Log_slot << 12;
    env.factory = Factory_slot << 12;
    env.first_free_cap = First_free_slot;
    // The table starts as nothing but its end mark; initial_cap inserts in front of it.
    caps.push_back(Vorq::Env::Cap_entry{ Vorq::Env::Cap_entry::End, Vorq::Env::Cap_entry::End, {} });
    env.caps = caps.data();
  }

  // Users go before what they use: fs calls the region-map handler, which needs map and copies
  // from the arena.
  void TearDown() override
  {
    fs.reset();
    map.reset();
    munmap(arena, Arena_size);
  }

  // The file system, once the table of initial capabilities is complete.
  Vfs &make_vfs()
  {
    // Inserting into caps may have moved its storage since SetUp, so the pointer is taken afresh.
    env.caps = caps.data();
    long first = First_free_slot;
    // A second call must drop the old file system while the allocator it points to still exists.
    fs.reset();
    alloc = std::make_unique<Vorq::Util::Counting_cap_alloc>(counters, &first);
    fs = std::make_unique<Vfs>(&env, alloc.get());
    return *fs;
  }

  // An initial capability; the table stays ended.
  void initial_cap(char const *name, unsigned slot)
  {
    Vorq::Env::Cap_entry e{ slot << 12, 0, {} };
    // The entry starts zeroed, so a shorter name is padded with zeros; one that fills the field
    // gets no terminator.
    memcpy(e.name, name, strnlen(name, sizeof(e.name)));
    caps.insert(caps.end() - 1, e);
  }

  // A dataspace of a file with these bytes at slot.
  std::shared_ptr<Dataspace> file_at(unsigned slot, std::string bytes, uint64_t size = ~0ull)
  {
    // The default size stands for the length of bytes. A larger one gives a file whose tail reads
    // as zero.
    auto ds = std::make_shared<Dataspace>(Dataspace{ size == ~0ull ? bytes.size() : size, bytes });
    serve_dataspace(slot, ds);
    return ds;
  }

  // A name space at slot with these names; each lookup installs a fresh
  // copy of what the name's maker installs into the slot asked for.
  void name_space_at(unsigned slot, std::map<std::string, std::function<void(unsigned)>> names)
  {
    // The handler runs long after this function has returned, so it shares ownership of a copy of
    // the names.
    auto table = std::make_shared<std::map<std::string, std::function<void(unsigned)>>>(names);
    k.objects[slot] = [this, table](Fake::Call const &c, q7_utcb *u) {
      if (q7_msgtag_label(c.tag) == Q7_PROTO_META)
        return meta_reply(u, 0x4001);
      std::string const name(reinterpret_cast<char const *>(u->mr) + 8, u->mr[1]);
      auto it = table->find(name);
      if (it == table->end())
        return Fake::Reply{ q7_msgtag(-2, 0, 0, 0) };
      // Counts only names that were found; unknown ones have already been answered with -2.
      ++lookups;
      // br[1] carries the slot the client set aside. The object has to be in place there before
      // the reply, as the client may call it right away.
      it->second(slot_of(u->br[1]));
      u->mr[0] = 0;
      u->mr[1] = 0;
      u->mr[2] = 0x39;
      u->mr[3] = u->br[1] & ~0xfffu;
      return Fake::Reply{ q7_msgtag(0, 2, 1, 0) };
    };
  }

  // A maker that installs a file of these bytes.
  std::function<void(unsigned)> file(std::string bytes)
  {
    // Every lookup gets a new Dataspace with these bytes, so what is written through one open does
    // not show in another.
    return [this, bytes](unsigned slot) { file_at(slot, bytes); };
  }

  // Replaces both the record and the handler of the slot, so a slot that is used again starts with
  // the new contents.
  void serve_dataspace(unsigned slot, std::shared_ptr<Dataspace> ds)
  {
    dataspaces[slot] = ds;
    k.objects[slot] = [this, ds](Fake::Call const &c, q7_utcb *u) {
      if (q7_msgtag_label(c.tag) == Q7_PROTO_META)
        return meta_reply(u, 0x4000);
      switch (u->mr[0])
        {
        case 0:
          if (!ds->maps)
            return Fake::Reply{ q7_msgtag(-38, 0, 0, 0) };
          // Offsets and sizes cross as two 32-bit words, low word first.
          ds->mapped.emplace_back(u->mr[2] | uint64_t(u->mr[3]) << 32,
                                  (u->br[2] >> Q7_FPAGE_ORDER_SHIFT) & Q7_FPAGE_ORDER_MASK);
          u->mr[0] = u->br[2];
          return Fake::Reply{ q7_msgtag(0, 0, 1, 0) };
        case 1: return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
        case 2:
          u->mr[0] = q7_umword_t(ds->size);
          u->mr[1] = q7_umword_t(ds->size >> 32);
          return Fake::Reply{ q7_msgtag(0, 4, 0, 0) };
        case 3: return copy_in(*ds, u);
        case 4:
          ds->allocated += u->mr[4];
          return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
        default: return Fake::Reply{ q7_msgtag(-38, 0, 0, 0) };
        }
    };
  }

  // The bytes at an address of the arena.
  char *at(q7_umword_t a) { return reinterpret_cast<char *>(uintptr_t(a)); }
  q7_umword_t arena_at(unsigned long offset)
  {
    return q7_umword_t(reinterpret_cast<uintptr_t>(arena) + offset);
  }

  // Every dataspace slot of the allocator holds as many counts as regions
  // refer to it, plus the holders the test names (files, the pool).
  unsigned count_of(q7_umword_t cap)
  {
    // A stored 0 is a free slot and a used one holds its count plus one, so 2 reads as 1. cap must
    // come from the allocator: a slot below First_free_slot would index outside the array.
    unsigned char c = counters[slot_of(cap) - First_free_slot];
    return c ? c - 1 : 0;
  }
  unsigned regions_of(q7_umword_t cap)
  {
    unsigned n = 0;
    // The predicate returns false for each record, which turns the search into a walk over all
    // regions.
    map->regions().find_first([&](Map::Record const *r) {
      n += r->handler.client_cap() == (cap & ~0xfffu);
      return false;
    });
    return n;
  }

  Vorq::Env env{};
  std::vector<Vorq::Env::Cap_entry> caps;
  // The allocator works on this array, so it is declared before alloc and outlives it.
  unsigned char counters[Vorq::Util::Counting_cap_alloc::Size];
  std::unique_ptr<Vorq::Util::Counting_cap_alloc> alloc;
  std::unique_ptr<Vfs> fs;
  std::unique_ptr<Map> map;
  // An entry stays when its slot is freed, until a new dataspace is served there.
  std::map<unsigned, std::shared_ptr<Dataspace>> dataspaces;
  Log log;
  char *arena = nullptr;
  unsigned lookups = 0;
  // Nonzero makes the factory refuse each request with this label; mem_answer does the same for
  // the allocator.
  long factory_answer = 0;
  long mem_answer = 0;
  unsigned semaphores = 0;

private:
  // Request 2 asks whether the object speaks the protocol in mr[1], and the label answers 1 or 0.
  // Other requests get the protocol number itself.
  static Fake::Reply meta_reply(q7_utcb *u, long protocol)
  {
    if (u->mr[0] == 2)
      return Fake::Reply{ q7_msgtag(u->mr[1] == q7_umword_t(protocol) ? 1 : 0, 0, 0, 0) };
    u->mr[0] = q7_umword_t(protocol);
    u->mr[1] = 1;
    u->mr[2] = 0;
    return Fake::Reply{ q7_msgtag(0, 3, 0, 0) };
  }

  Fake::Reply copy_in(Dataspace &dst, q7_utcb *u)
  {
    if (!dst.copies)
      return Fake::Reply{ q7_msgtag(-22, 0, 0, 0) };
    uint64_t const to = u->mr[2] | uint64_t(u->mr[3]) << 32;
    uint64_t const from = u->mr[4] | uint64_t(u->mr[5]) << 32;
    uint64_t const n = u->mr[6] | uint64_t(u->mr[7]) << 32;
    // Throws if the source slot has no dataspace, so a wrong capability ends the test instead of
    // copying nothing.
    Dataspace const &src = *dataspaces.at(slot_of(u->mr[9]));
    // Past the end of bytes the source reads as zero: 4096 bytes from offset 4096 of a 5000-byte
    // file are 904 real ones and 3192 zeros. substr would throw for a start beyond the end, hence
    // the test.
    std::string piece = from < src.bytes.size() ? src.bytes.substr(from, n) : std::string();
    piece.resize(n);
    // Has to come first, since replace throws when its start lies beyond the end.
    if (dst.bytes.size() < to + n)
      dst.bytes.resize(to + n);
    dst.bytes.replace(to, n, piece);
    return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
  }

  // The region map: the dataspace item arrives in local form, as the
  // kernel delivers it inside one task; an attached dataspace's bytes
  // appear in the arena, and a writable region's go back at its detach.
  void serve_rm()
  {
    k.objects[Rm_slot] = [this](Fake::Call const &c, q7_utcb *u) {
      unsigned const words = q7_msgtag_words(c.tag);
      // The item follows the untyped words, so words is its index.
      if (u->mr[0] == 0 && q7_msgtag_items(c.tag))
        u->mr[words] = 0x3e;
      // A detach removes the record, so the region is looked up, copied and written back before
      // the dispatch; before must not be used after it.
      Map::Record const *before = u->mr[0] == 1 ? map->find_region(u->mr[1], u->mr[1]) : nullptr;
      bool const written = before && (before->handler.flags() & 2);
      Vorq::Util::Region_range const range = written ? before->range : Vorq::Util::Region_range{};
      Vorq::Region_handler const handler = written ? before->handler : Vorq::Region_handler();
      if (written)
        copy_back(range, handler);
      q7_msgtag_t const r = map->rm_dispatch(c.tag, u);
      // By now the registers hold the reply, so the request code is read from the saved call. A
      // successful attach replies with one word, the start address.
      if (u->mr[0] && q7_msgtag_label(r) == 0 && q7_msgtag_words(r) == 1 &&
          c.mr(0) == 0)
        show(u->mr[0]);
      return Fake::Reply{ r };
    };
  }

  // Fills the whole region: 8192 bytes over a 5000-byte file get its bytes and then 3192 zeros.
  // Memory that is no known dataspace is left alone.
  void show(q7_umword_t start)
  {
    Map::Record const *rec = map->find_region(start, start);
    if (!rec)
      return;
    auto it = dataspaces.find(slot_of(rec->handler.memory().cap()));
    if (it == dataspaces.end())
      return;
    std::string const &b = it->second->bytes;
    uint64_t const off = rec->handler.offset();
    size_t const n = rec->range.size();
    memset(at(start), 0, n);
    if (off < b.size())
      memcpy(at(start), b.data() + off, std::min<size_t>(n, b.size() - off));
  }

  void copy_back(Vorq::Util::Region_range const &range, Vorq::Region_handler const &h)
  {
    auto it = dataspaces.find(slot_of(h.memory().cap()));
    if (it == dataspaces.end())
      return;
    std::string &b = it->second->bytes;
    uint64_t const off = h.offset();
    // The region is written back in full, so bytes may grow past the reported size, up to the
    // region's end.
    if (b.size() < off + range.size())
      b.resize(off + range.size());
    memcpy(&b[off], at(range.start), range.size());
  }

  void serve_mem_alloc()
  {
    k.objects[Mem_slot] = [this](Fake::Call const &, q7_utcb *u) {
      if (mem_answer)
        return Fake::Reply{ q7_msgtag(int(mem_answer), 0, 0, 0) };
      // The new dataspace has a size but no bytes, so it reads as zero throughout.
      serve_dataspace(slot_of(u->br[1]), std::make_shared<Dataspace>(Dataspace{ u->mr[2], {} }));
      return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
    };
  }

  void serve_factory()
  {
    k.objects[Factory_slot] = [this](Fake::Call const &, q7_utcb *u) {
      if (factory_answer)
        return Fake::Reply{ q7_msgtag(int(factory_answer), 0, 0, 0) };
      ++semaphores;
      unsigned const sem = slot_of(u->br[1]);
      // The semaphore does not block: each call on it succeeds at once and is counted.
      k.objects[sem] = [this](Fake::Call const &, q7_utcb *) {
        ++log.downs;
        return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
      };
      return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
    };
  }

  void serve_log()
  {
    k.objects[Log_slot] = [this](Fake::Call const &c, q7_utcb *u) {
      if (q7_msgtag_label(c.tag) == -1)
        return Fake::Reply{ q7_msgtag(int(log.bind_answer), 0, 0, 0) };
      switch (u->mr[0] & 0xffff)
        {
        case 0:
          log.writes.push_back(c);
          log.text.append(reinterpret_cast<char const *>(&u->mr[2]), u->mr[1]);
          return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
        case 1:
          {
            ++log.reads;
            size_t const max = u->mr[0] >> 16;
            size_t const n = std::min(max, log.input.size());
            memcpy(&u->mr[1], log.input.data(), n);
            // Sets the top bit when this read empties the input. With 10 bytes and a limit of 4
            // the replies carry 4, 4 and 2, and only the third has the bit. The limit shares this
            // register, so it was read out first.
            u->mr[0] = q7_umword_t(n) | (n == log.input.size() ? 0x80000000u : 0);
            log.input.erase(0, n);
            return Fake::Reply{ q7_msgtag(0, 1 + unsigned((n + 3) / 4), 0, 0) };
          }
        case 3:
          u->mr[1] = 0x11;
          u->mr[2] = 0x22;
          u->mr[3] = 0x33;
          return Fake::Reply{ q7_msgtag(int(log.attributes_answer), 4, 0, 0) };
        default: return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
        }
    };
  }
};

}
