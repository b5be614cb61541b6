#pragma once
// The memory part of a task: the stage-2 translation tables through which
// its threads see memory. v_insert, v_lookup and v_delete are the only
// operations that change or read them. The kernel's own space wraps the
// kernel page directory instead.

#include "kern/mem_space_types.h"
#include "kern/per_cpu_data.h"
#include "kern/arm/vmid_words.h"
#include "types/types.h"

class Ram_quota;

class Mem_space
{
public:
  // Results of v_insert.
  enum Status : int
  {
    Insert_ok = 0,                   // a new entry
    Insert_err_exists = 1,           // another mapping (or a block) is in the way
    Insert_warn_attrib_upgrade = 2,  // the same mapping, rights or type changed
    Insert_err_nomem = 3,            // no memory for a table
    Insert_warn_exists = 4,          // the same mapping, unchanged
  };

  // The attribute word: byte 0 rights (Stage2_pte::R_*), byte 1 memory
  // type (Stage2_pte::Type_*), byte 2 forces a clean replacement.
  enum Attr : Mword
  {
    Attr_rights_mask = 0xff,
    Attr_type_shift = 8,
    Attr_type_mask = 0xff << Attr_type_shift,
    Attr_force = 1u << 16,
  };

  enum : Mword
  {
    Max_num_global_page_sizes = 5,   // four orders and the end of the list
    Fit_table_size = 65,             // orders 0 to 64
    Pages = 0x100000,                // 2^20 pages of 4 KiB
    L1_entries = 4,
    Table_entries = 512,
    Table_size = 4096,
    L1_size = L1_entries * 8,
  };

  enum : Unsigned64 { No_vmid = ~Unsigned64(0) };
  enum : Address { No_phys = ~Address(0) };
  enum : Address
  {
    Atomics_page_user = 0xffffe000,  // the kernel's atomic operations
    Syscall_page_user = 0xfffff000,  // the kernel's system-call stubs
  };

  // An empty space charged to quota; it has no table until
  // init_user_tables (or init_kernel_space) gives it one.
  explicit Mem_space(Ram_quota *quota) : _quota(quota) {}

  // Slot 0: the physical address of virt with the offset inside the page,
  // or No_phys.
  virtual Address walk(Address virt) const;
  // Slot 1: the number of 4-KiB pages the space spans.
  virtual void max_page_number(Mword *pages) const { *pages = Pages; }
  // Slot 2: 1 when page (a 4-KiB page number) is mapped, 0 when not; order
  // is the level the walk ended at (30, 21 or 12) in both cases, phys the
  // page or block address, attr its rights (with the user bit) and type.
  virtual int v_lookup(Mword page, Phys_addr *phys, Page_order *order, Mword *attr) const;
  // Slot 3: whether the space is the root pager's.
  virtual int is_varda0() const { return 0; }
  // Slots 4 and 5: the owner supplies the destruction; this frees the
  // tables and releases their charges.
  virtual ~Mem_space() = 0;

  // Takes the 32-byte level-1 table from its slab and charges it; false
  // when the quota refuses or no memory is left (nothing stays charged).
  bool init_user_tables();

  // Maps phys at page (4-KiB page number) with 2^order bytes; see Status.
  int v_insert(Phys_addr phys, Mword page, Page_order order, Mword attr);
  // The same for a page nothing is mapped at yet: Insert_err_exists, with
  // nothing changed, when an entry (or a block over it) is there.
  int v_insert_new(Phys_addr phys, Mword page, Page_order order, Mword attr);
  // v_insert_new of the 4-KiB page at frame number pfn, its every argument
  // in a register.
  int v_insert_new_page(Mword page, Mword pfn, Mword attr);
  // The level-3 table of the 2-MiB range a walk over consecutive small
  // pages met last, so that the pages after it in the range need no walk
  // from the top. A table lives as long as its space, so one found stays
  // valid; a range without one is walked again each time. Empty once
  // reset: a single page's map does without it and leaves it unset.
  struct Run_table
  {
    Mword range;        // the page numbers >> 9 the table covers
    Unsigned64 *above;  // the level-2 entry that points to it
    Unsigned64 *table;

    void reset() { range = ~Mword(0); }
  };

  // v_lookup of this space's own tables through t (not for the root
  // pager's space, whose lookup is its own).
  int v_lookup(Mword page, Run_table *t, Phys_addr *phys, Page_order *order, Mword *attr) const;
  // v_insert_new of a 4-KiB page through t.
  int v_insert_new(Phys_addr phys, Mword page, Mword attr, Run_table *t);
  // True when no entry of this space's own tables (nor a block) maps the
  // 4-KiB page: the test before a page of a run goes the new page's way.
  bool page_free(Mword page, Run_table *t) const;
  // v_delete of a 4-KiB page through t, which leaves the TLB to the
  // caller's flush record.
  int v_delete(Mword page, Mword rights, Run_table *t);
  // The first page in [page, end) that this space's own tables map, or end:
  // a walk over a range that steps over the holes in one scan of each
  // table instead of one lookup per missing entry, and looks only into
  // the parts of a table that entries were ever made in.
  Mword next_mapped_page(Mword page, Mword end) const;

  // Removes the mapping at page when rights has the read bit; else revokes
  // write access (write bit) and execute (execute bit). Returns 0.
  int v_delete(Mword page, Page_order order, Mword rights);

  // Enters the atomic-operations and system-call pages at the top of the
  // space; 0, or -1 when a table cannot be had.
  int map_kernel_user_pages();

  // The kernel's space over the kernel page directory at l1.
  void init_kernel_space(Ram_quota *quota, Unsigned64 *l1);

  // Installs the space on the current CPU with a VMID of the current
  // generation (the one way every path installs a space).
  void make_current();

  // Flushes the space's TLB entries on every CPU (nothing without a VMID).
  void tlb_flush() const;

  Ram_quota *ram_quota() const { return _quota; }
  Unsigned64 *l1_table() const { return _l1; }
  Unsigned64 l1_phys() const { return _vmid_words.table_phys; }
  // The table's, the VMID's and the VTTBR value's words of the VMID allocator.
  Vmid_words *vmid_words() { return &_vmid_words; }
  Unsigned64 *vmid_word() { return &_vmid_words.vmid; }
  bool has_vmid() const { return _vmid_words.vmid != No_vmid; }

  // Physical address of virt under the level-1 table l1 (1-GiB and 2-MiB
  // blocks included), or No_phys.
  static Address virt_to_phys(Unsigned64 const *l1, Address virt);

  // Adds a page order the mapping code may use and updates the fit table.
  static void register_page_order(Page_order order);
  // Entry i: the largest registered order not above i, 0 below the smallest.
  static Page_order const *page_order_fit_table() { return _page_order_fit; }
  // Closes the list: no order may be added afterwards.
  static void finish_page_orders() { _glbl_page_sizes_finished = true; }
  // The closed list, largest first; *count receives its length.
  static Page_order const *page_orders(unsigned *count)
  {
    *count = _num_glbl_page_sizes;
    return _glbl_page_sizes;
  }

  // Builds the slab of level-1 tables (once, after Kmem_alloc exists).
  static void init_slab();

  // Physical address of the system-call page, recorded by its set-up.
  static void set_syscall_page_phys(Address phys) { _syscall_page_phys = phys; }


private:
  Unsigned64 *entry(Mword page, Page_order order, bool create, Status *failed);
  Unsigned64 *present_entry(Mword page, Page_order order) const;
  Unsigned64 *small_entry(Mword page);
  bool find_run_table(Mword page, Run_table *t) const;
  Unsigned64 *run_entry(Mword page, Run_table *t) const;
  bool revoke(Unsigned64 *e, Mword rights) const;
  // v_insert, or with only_new v_insert_new.
  int insert_leaf(Phys_addr phys, Mword page, Page_order order, Mword attr, bool only_new);
  [[gnu::noinline]] int insert_new_page(Mword page, Mword pfn, Mword attr);
  void note_filled(Unsigned64 *e, unsigned index) const;
  Unsigned64 *next_table(Unsigned64 *e, bool create, Status *failed);
  Unsigned64 *alloc_table(Unsigned64 *phys);
  void free_table(Unsigned64 *table);
  void write_entry(Unsigned64 *e, Unsigned64 v) const;

  Mword _zero = 0;        // part of the layout: a word the space leaves at 0
  Ram_quota *_quota;
  Unsigned64 *_l1 = nullptr;
  Vmid_words _vmid_words;

  static Page_order _glbl_page_sizes[Max_num_global_page_sizes];
  static unsigned _num_glbl_page_sizes;
  static bool _glbl_page_sizes_finished;
  static Page_order _page_order_fit[Fit_table_size];
  static Address _syscall_page_phys;
};

// The kernel-user pages' physical addresses and the TLB maintenance of a
// space, behind small functions so that host tests can supply their own.
namespace Mem_space_hw {
// Invalidates the TLB entries of the VMID in vttbr's bits 48..55 on all
// CPUs of the inner-shareable domain (VTTBR saved and restored around it).
void flush_vmid(Unsigned64 vttbr);
// Invalidates the branch predictors and every TLB entry of every guest
// (non-secure, non-HYP) on all CPUs of the inner-shareable domain.
void flush_all_guests();
// Physical address of the atomic-operations page of the kernel image.
Address atomics_page_phys();
}
