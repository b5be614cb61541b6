#pragma once
// Receive buffers of a server loop: capability slots kept ready so that
// capabilities sent with a request land in slots the server owns.

#include "q7/re/util/epiface.h"

namespace Vorq::Util {

class Br_manager : public Q7::Ipc_svr::Server_iface
{
public:
  enum : unsigned { Max_caps = 55, Item_words = 58 };

  explicit Br_manager(q7_umword_t item_flags = 0) : _item_flags(item_flags) {}
  // Gives every receive slot back to the capability allocator.
  ~Br_manager() override;

  long alloc_buffer_demand(Q7::Type_info::Demand_t const &d) override;
  Q7::Cap get_rcv_cap(int index) const override;
  long realloc_rcv_cap(int index) override;
  long add_timeout(Q7::Ipc_svr::Timeout *, uint64_t) override { return -38; }
  long remove_timeout(Q7::Ipc_svr::Timeout *) override { return -38; }

  // BR0 = 0 and the receive items behind it, ended by their 0 word.
  void setup_wait(q7_utcb *u) const;

  unsigned count() const { return _count; }

private:
  // A fresh slot as a receive item, or 0 when none is free.
  q7_umword_t new_item() const;

  uint16_t _count = 0;
  q7_umword_t _item_flags;
  q7_umword_t _items[Item_words] = {};
};

}
