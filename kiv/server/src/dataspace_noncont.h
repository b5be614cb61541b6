#pragma once
// Dataspaces of separate 4-KiB pages, each allocated, zeroed and charged
// on its first touch. Two of them, or a read-only static one and one of
// them, share pages by copy; the first write gives the writer its own.
//
// Every entry that holds a page, private or shared, is charged one page
// to its own dataspace's quota: a shared page's charge so never moves to a
// quota that did not pay for it.

#include "dataspace.h"

namespace Kiv {

class Dataspace_noncont : public Dataspace
{
public:
  // One word per page: the page's address, with the shared bit when the
  // page has other holders and must be copied before it is written, and
  // the unclean bit while the data cache may hold bytes the root task
  // wrote into it (its zeroes or a copy) that memory does not: the page is
  // cleaned only before it goes out executable or with another caching
  // mode, where those bytes would not be seen.
  using Page = q7_umword_t;
  enum : q7_umword_t { Shared = 0x4, Unclean = 0x8, Present = 0x1000, Page_size = 0x1000 };

  enum Kind { One_page, Small, Big };

  // A dataspace of size (below 2 GiB) bytes from `from`, charged to quota
  // (with a client's share of capability slots when for_client);
  // Q7::Out_of_memory when the object or its table cannot be had.
  static Dataspace_noncont *create(Malloc_container *from, Quota *quota, Object_pool *pool,
                                   Addr size, Addr range_min, Addr range_max, unsigned flags,
                                   Server_object *behind = nullptr, bool for_client = false);

  Fpage_answer address(Addr offset, unsigned flags, Addr hot, Addr wmin, Addr wmax) override;
  long copy_address(Addr offset, Access access, Addr *addr, Addr *size) override;
  long allocate(Addr offset, Addr size, unsigned label_rights) override;
  bool is_static() const override { return false; }
  long clear(Addr offset, Addr size) override;
  long dma_map(Addr, Addr *, std::uint64_t *) override { return -22; }

  // The entry of the page at offset; never allocates.
  virtual Page &find_page(Addr offset) = 0;
  // The same, making missing table levels first.
  virtual Page &alloc_page(Addr offset) = 0;
  virtual Kind kind() const = 0;

  // The two sharing paths of copy: the bytes set out to copy, or -1 when
  // the pages do not line up and the byte copy must run.
  long share_pages(Addr dst_offset, Dataspace_noncont *src, Addr src_offset, Addr size);
  long share_static(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size);

  Quota *quota() const { return _quota; }
  // Bytes of tables charged to the quota.
  Addr table_bytes() const { return _table_bytes; }

protected:
  Dataspace_noncont(Object_pool *pool, Quota *quota, Addr size, Addr range_min, Addr range_max,
                    unsigned flags, Server_object *behind);

  void free_page(Page &e);
  static void unmap_page(Page e, bool write_only);
  // A zeroed 4-KiB table page, charged; Q7::Out_of_memory without one.
  Addr new_table(Addr bytes, Addr align);
  void drop_table(Addr table, Addr bytes);
  void free_all_pages();

  Quota *_quota;
  Addr _table_bytes = 0;

private:
  Addr take_page();
  void zero_part(Addr offset, Addr n);
  // The common frame of both sharing paths: clamps the range, copies the
  // bytes before the first whole page and after the last one shared, and
  // hands share_page each whole page until it answers false.
  template <typename SHARE_PAGE>
  long share_range(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size,
                   SHARE_PAGE share_page);
};

}
