#pragma once
// A task's capabilities: a two-level table indexed by capability index. The
// first level is one page of pointers to second-level pages of 256 entries;
// both kinds of page are taken on demand, charged to the task's quota, and
// given back only when the table is destroyed.

#include "kern/dependent_load.h"
#include "kern/mem_space_types.h"
#include "types/types.h"

class Kobject_iface;
class Ram_quota;

// Capability rights: bits 0 and 1 live in the entry's object word, bit 2 is
// implied by a present entry, bits 3 to 7 live in the entry's rights byte.
enum Cap_rights : Unsigned8
{
  Cap_op_rights = 0x03,     // the object's two operation rights
  Cap_right = 0x04,         // the capability itself: needed to map it, removes it on unmap
  Cap_delete = 0x08,        // removing it (with the delete request) removes every capability of the object
  Cap_counted = 0x10,       // the entry counts in the object's cap_ref_count
  Cap_obj_rights = 0xe0,    // object-specific rights
  Cap_byte_rights = 0xf8,   // the bits of the rights byte
  Cap_all_rights = 0xff,
};

class Obj_space final
{
public:
  enum : Mword
  {
    Map_max = 0x40000,        // indices run below this
    Page_shift = 8,           // index bits 0-7 select the entry in a page
    Page_entries = 1u << Page_shift,
    Dir_entries = Map_max / Page_entries,
    Table_page_size = 4096,
    Dir_group_shift = 5,      // a bit of the page summary covers 32 first-level entries
    Dir_group_entries = 1u << Dir_group_shift,
  };

  // Results of v_insert.
  enum Status : int
  {
    Insert_ok = 0,                   // entered in an empty slot
    Insert_warn_exists = 1,          // the same interface with these rights already
    Insert_warn_attrib_upgrade = 2,  // the same interface; rights added
    Insert_err_nomem = 3,            // no memory or quota for a table page, or index out of range
    Insert_err_exists = 4,           // another interface in the slot
  };

  // One capability slot, 16 bytes.
  struct Entry
  {
    // The entries naming one object form a list through these.
    struct Link
    {
      Link *next;
      Link **prev;  // the word that points to this link
    };

    Mword obj;        // interface | rights bits 0 and 1; below 4 means empty
    Link link;
    Unsigned8 rights_byte;  // rights bits 3 to 7; bits 0 to 2 stay clear
    Unsigned8 pad[3];

    bool present() const { return obj >= 4; }
    Kobject_iface *iface() const { return reinterpret_cast<Kobject_iface *>(obj & ~Mword(3)); }
    // All eight rights bits of a present entry.
    Unsigned8 rights() const { return Unsigned8((obj & Cap_op_rights) | Cap_right | rights_byte); }
    bool counted() const { return rights_byte & Cap_counted; }
    void set(Kobject_iface *o, Unsigned8 r);
    void clear()
    {
      __atomic_store_n(&obj, Mword(0), __ATOMIC_RELAXED);
      rights_byte = 0;
    }

    static Entry *of(Link *l);
  };

  // Table pages taken ahead of an operation, so that it cannot run out of
  // memory or quota halfway; those it did not use are given back at the end.
  class Page_reserve final
  {
  public:
    explicit Page_reserve(Obj_space *space) : _space(space) {}
    ~Page_reserve();
    Page_reserve(Page_reserve const &) = delete;
    Page_reserve &operator=(Page_reserve const &) = delete;

    // Takes count more pages; false, holding no page and no charge, when
    // memory or quota runs out.
    bool take(Mword count);

  private:
    friend class Obj_space;
    // A zeroed page, null when none is left.
    void *get();
    void release();

    Obj_space *_space;
    void *_pages = nullptr;  // linked through their first word
  };

  // An empty table whose pages are charged to quota.
  explicit Obj_space(Ram_quota *quota) : _quota(quota) {}
  // Gives back every page and its charge; the entries must be empty (the
  // task's teardown unmaps everything first).
  ~Obj_space();

  Obj_space(Obj_space const &) = delete;
  Obj_space &operator=(Obj_space const &) = delete;

  // The object named at index and its two operation rights; null when the
  // index is out of range or the slot is empty. Takes no lock. Inline:
  // every invocation of a capability looks it up.
  Kobject_iface *lookup(Mword index, Unsigned8 *rights) const
  {
    Entry const *const e = entry(index);
    if (!e)
      return nullptr;
    Mword const w = __atomic_load_n(&e->obj, __ATOMIC_RELAXED);
    if (w < 4)
      return nullptr;
    *rights = Unsigned8(w & Cap_op_rights);
    return reinterpret_cast<Kobject_iface *>(w & ~Mword(Cap_op_rights));
  }

  // Creates the first level now (a new task's); false when memory or
  // quota for it cannot be had.
  bool alloc_dir();

  // The entry at index, null when its page does not exist (or out of
  // range). Pages are published only zeroed, so a lookup without a lock
  // sees either no page or an empty one.
  Entry *entry(Mword index) const
  {
    if (index >= Map_max)
      return nullptr;
    // Both levels are read through the pointers loaded (publish releases
    // them after zeroing the page).
    Entry *const *const dir = load_dependent(&_dir);
    if (!dir)
      return nullptr;
    Entry *const page = load_dependent(&dir[index >> Page_shift]);
    return page ? &page[index & (Page_entries - 1)] : nullptr;
  }
  // The entry at index, creating the missing pages (from reserve first);
  // null, with nothing created, when out of range or when memory or quota
  // for the pages cannot be had.
  Entry *alloc_entry(Mword index, Page_reserve *reserve = nullptr);
  // The table pages alloc_entry(index) would create: 0, 1 or 2.
  Mword pages_missing(Mword index) const;
  // The first index in [index, end) whose page exists, or end (end at most
  // Map_max): walks over the table skip the never-populated parts of the
  // first level a summary bit at a time.
  Mword next_populated(Mword index, Mword end) const;

  // Enters o with rights at index (order must be 0); see Status. *out is
  // the entry for every status but Insert_err_nomem.
  Status v_insert(Kobject_iface *o, Mword index, Page_order order, Unsigned8 rights, Entry **out);

  Ram_quota *ram_quota() const { return _quota; }

private:
  Entry *alloc_page(Mword index, Page_reserve *reserve);
  void *alloc_table_page(Page_reserve *reserve);
  void *alloc_table_page();
  void free_table_page(void *p);

  Entry **_dir = nullptr;
  // Bit g: some first-level entry of [32g, 32g + 32) has a page. Pages stay
  // until the table is destroyed, so a bit is never cleared.
  Mword _populated = 0;
  Ram_quota *_quota;
};

static_assert(Obj_space::Dir_entries / Obj_space::Dir_group_entries == 8 * sizeof(Mword),
              "a word summarises the first level");

static_assert(sizeof(Obj_space::Entry) == 16, "a capability entry is 16 bytes");
