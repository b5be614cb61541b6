#pragma once
// The root task's calls on the root pager through its pager gate
// (protocol -6): the KIP, and free RAM in blocks of a given order, both
// mapped one to one into a receive window.

#include "page_alloc.h"
#include "q7/utcb.h"

namespace Kiv {

enum : q7_umword_t
{
  Pager_cap = 0x4000,
  Whole_space_order = 63,
};

// The KIP's address, or 0 when the pager gave no single item.
Addr varda0_map_kip(q7_umword_t pager, Addr window, unsigned window_order, q7_utcb *u);

// One free block of 2^order bytes into *address: 0, -2 for a failed IPC,
// -3 for a reply without exactly one item.
int varda0_map_any_page(q7_umword_t pager, Addr window, unsigned window_order, Addr *address,
                        unsigned order, q7_utcb *u);

// Device memory [phys, phys + size) at virt, in 2-MiB pieces when all three
// allow them, else in pages: 0, -1 for a range not in whole pages, -2 for a
// failed IPC, -3 for a reply without an item.
int varda0_map_iomem(q7_umword_t pager, Addr phys, Addr virt, Addr size, bool cached, q7_utcb *u);

}
