// The page sizes address spaces may use and the fit table from any order to
// the largest registered page order not above it.

#include "kern/mem_space.h"

#include "kern/assert.h"

Page_order Mem_space::_glbl_page_sizes[Max_num_global_page_sizes];
unsigned Mem_space::_num_glbl_page_sizes;
bool Mem_space::_glbl_page_sizes_finished;
Page_order Mem_space::_page_order_fit[Fit_table_size];
Address Mem_space::_syscall_page_phys;

// Inserts order into the descending list of page sizes (ignoring one that is
// there already), then raises every fit-table entry from order up to 64
// that is still below it.
void Mem_space::register_page_order(Page_order order)
{
  assert(!_glbl_page_sizes_finished);

  for (unsigned i = 0; i < _num_glbl_page_sizes; ++i)
    if (_glbl_page_sizes[i] == order)
      return;

  // The list has room for every order it describes: four of them.
  assert(_num_glbl_page_sizes + 1 < Max_num_global_page_sizes);
  unsigned pos = _num_glbl_page_sizes;
  while (pos > 0 && _glbl_page_sizes[pos - 1] < order)
    {
      _glbl_page_sizes[pos] = _glbl_page_sizes[pos - 1];
      --pos;
    }
  _glbl_page_sizes[pos] = order;
  // The smallest page must be the base page: the last entry, still uncounted.
  assert(_glbl_page_sizes[_num_glbl_page_sizes] <= Page_order(Config::PAGE_SHIFT));
  ++_num_glbl_page_sizes;

  for (unsigned i = order; i < Fit_table_size && _page_order_fit[i] < order; ++i)
    _page_order_fit[i] = order;
}
