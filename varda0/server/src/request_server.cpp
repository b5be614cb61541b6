// Decoding and answering one request. Every argument is checked before a
// map changes; what a client may not have is answered with an error code.

#include "request_server.h"

#include "mem_map.h"
#include "memory_import.h"
#include "node_slab.h"
#include "page_pool.h"
#include "q7/out_stream.h"
#include "q7/protocols.h"
#include "q7/re/util/epiface.h"

namespace Varda0 {

namespace {

enum : q7_umword_t
{
  Opcode_word_mask = 0xffffff00,
  Opcode_mask = 0xf0,
  Fault_write = 1u << 1,
  Fault_exec = 1u << 2,
  Label_owner_shift = 4,
  Label_create_right = 1u << 1,
  Min_order = 12,
  Max_order = 31,          // 2^32 bytes no longer fit the address words
  Attr_cached = 0x30,      // in the send base of a map item
  Attr_uncached = 0x10,
  Gate_item_rights = 0x37,
  Own_thread_item = Own_thread_cap | 0x37,
};

enum : long
{
  Err_perm = -1,
  Err_nomem = -12,
  Err_nosys = -19,
  Err_inval = -22,
  Err_unknown_op = -38,
  Err_unknown_proto = -39,
};

q7_msgtag_t error(long code)
{
  return q7_msgtag(int(code), 0, 0, 0);
}

// One map item: the send base with its attributes, then the flexpage.
q7_msgtag_t map_reply(q7_utcb *u, q7_umword_t base, q7_umword_t attributes, unsigned order,
                      unsigned rights)
{
  u->mr[0] = base | attributes | Q7_ITEM_MAP;
  u->mr[1] = q7_mem_fpage(base, order, rights);
  return q7_msgtag(0, 0, 1, 0);
}

// The order of a flexpage argument, or 0 when it is no whole, aligned
// block of pages the address words can hold.
unsigned block_order(q7_umword_t fpage)
{
  unsigned const k = (fpage >> Q7_FPAGE_ORDER_SHIFT) & Q7_FPAGE_ORDER_MASK;
  if (k < Min_order || k > Max_order)
    return 0;
  q7_umword_t const addr = fpage & Q7_FPAGE_BASE_MASK;
  return addr & ((q7_umword_t(1) << k) - 1) ? 0 : k;
}

q7_umword_t block_end(q7_umword_t addr, unsigned order)
{
  return addr + ((q7_umword_t(1) << order) - 1);
}

// Memory can be given only to the root task and to the clients of the
// gates this server made: no label of theirs names the free or the root
// pager's own mark.
bool may_own(unsigned owner)
{
  return owner == Owner_root_task || owner >= First_gate_owner;
}

Q7::Type_info const varda0_type = { nullptr, nullptr, 0, Proto_varda0 };

}

q7_msgtag_t Request_server::map_ram(unsigned owner, q7_umword_t fpage, q7_utcb *u)
{
  unsigned const k = block_order(fpage);
  if (!k)
    return error(Err_inval);
  q7_umword_t const addr = fpage & Q7_FPAGE_BASE_MASK;
  unsigned rights = 0;
  if (_ram.alloc_range(Mem_region::make(addr, block_end(addr, k), owner, Rights_rwx), &rights)
      == Mem_map::No_address)
    return error(Err_nomem);
  return map_reply(u, addr, Attr_cached, k, rights);
}

q7_msgtag_t Request_server::map_io(q7_umword_t fpage, q7_umword_t attributes, q7_utcb *u)
{
  unsigned const k = block_order(fpage);
  if (!k)
    return error(Err_inval);
  q7_umword_t const addr = fpage & Q7_FPAGE_BASE_MASK;
  Region_node const *r = _io.find_region(Mem_region::make(addr, block_end(addr, k), 0, 0), false);
  if (!r)
    return error(Err_nomem);
  return map_reply(u, addr, attributes, k, r->region.rights);
}

q7_msgtag_t Request_server::map_any(unsigned owner, q7_umword_t fpage, q7_utcb *u)
{
  unsigned const k = (fpage >> Q7_FPAGE_ORDER_SHIFT) & Q7_FPAGE_ORDER_MASK;
  if (k < Min_order || k > Max_order)
    return error(Err_inval);
  q7_umword_t const block = _ram.alloc_aligned(q7_umword_t(1) << k, owner);
  if (block == Mem_map::No_address)
    return error(Err_nomem);
  return map_reply(u, block, Attr_cached, k, Rights_rwx);
}

q7_msgtag_t Request_server::dump()
{
  print_memory_usage(_slab, _pool);
  dump_maps(_ram, _io);
  return error(0);
}

q7_msgtag_t Request_server::varda0_request(unsigned owner, unsigned words, q7_utcb *u)
{
  if (!words)
    return error(Q7::Err_msg_too_short);
  q7_umword_t const w0 = u->mr[0];
  if ((w0 & Opcode_word_mask) != Opcode_word_mask)
    return error(Err_unknown_op);
  q7_umword_t const op = w0 & Opcode_mask;
  switch (op)
    {
    case Op_map_kip:
      return map_reply(u, _kip, Attr_cached, Min_order, Right_r | Right_x);
    case Op_dump:
      return dump();
    case Op_map_ram:
    case Op_map_io_uncached:
    case Op_map_io_cached:
    case Op_map_any:
      break;
    default:
      return error(Err_unknown_op);
    }
  if (words < 2)
    return error(Q7::Err_msg_too_short);
  q7_umword_t const fpage = u->mr[1];
  switch (op)
    {
    case Op_map_io_uncached:
      return map_io(fpage, Attr_uncached, u);
    case Op_map_io_cached:
      return map_io(fpage, Attr_cached, u);
    default:
      break;
    }
  if (!may_own(owner))
    return error(Err_perm);
  return op == Op_map_ram ? map_ram(owner, fpage, u) : map_any(owner, fpage, u);
}

q7_msgtag_t Request_server::page_fault(unsigned owner, q7_utcb *u)
{
  q7_umword_t const fault = u->mr[0];
  if (!may_own(owner))
    return error(Err_perm);
  unsigned const wanted = Right_r | (fault & Fault_write ? unsigned(Right_w) : 0u)
                          | (fault & Fault_exec ? unsigned(Right_x) : 0u);
  q7_umword_t const page = fault & Page_mask;
  unsigned rights = 0;
  if (!_ram.alloc_page_for_owner(Mem_region::make(page, page + Page_size - 1, owner, wanted),
                                 &rights))
    return error(Err_nomem);
  return map_reply(u, page, Attr_cached, Min_order, rights);
}

// A new gate to this thread, whose clients become owner slot >> 12. A
// slot is handed out only when the kernel made the gate.
q7_msgtag_t Request_server::create_gate(q7_utcb *u)
{
  q7_umword_t const slot = _next_gate;
  if (slot >= Gate_slot_limit)
    return error(Err_nomem);
  u->mr[0] = Q7_FACTORY_GATE;
  u->mr[1] = Q7_FACTORY_ARG_WORD;
  u->mr[2] = (slot >> Q7_CAP_SEL_INDEX_SHIFT) << Label_owner_shift;
  u->mr[3] = Q7_ITEM_MAP;
  u->mr[4] = Own_thread_item;
  u->br[0] = 0;
  u->br[1] = slot | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  q7_msgtag_t const r = Q7::call(Q7::Cap(Root_factory_cap), q7_msgtag(Q7_PROTO_FACTORY, 3, 1, 0), u).tag;
  // Clients' messages must not map anything into this slot later.
  u->br[1] = 0;
  if (long e = Q7::reply_failure(r, u))
    return error(e);
  _next_gate += 1u << Q7_CAP_SEL_INDEX_SHIFT;
  u->mr[0] = Q7_ITEM_MAP;
  u->mr[1] = slot | Gate_item_rights;
  return q7_msgtag(0, 0, 1, 0);
}

q7_msgtag_t Request_server::dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  unsigned const owner = label >> Label_owner_shift;
  unsigned const words = q7_msgtag_words(tag);
  switch (q7_msgtag_label(tag))
    {
    case Proto_varda0:
      return varda0_request(owner, words, u);
    case Proto_page_fault:
      if (!words)
        return error(Q7::Err_msg_too_short);
      return page_fault(owner, u);
    case Q7_PROTO_FACTORY:
      if (!(label & Label_create_right))
        return error(Err_perm);
      if (!words)
        return error(Q7::Err_msg_too_short);
      return q7_mword_t(u->mr[0]) == Proto_varda0 ? create_gate(u) : error(Err_nosys);
    case Proto_io_page_fault:
      return error(Err_inval);
    case Q7_PROTO_META:
      return Q7::handle_meta_request(varda0_type, tag, u);
    default:
      // Exceptions included: the label is the sender's choice, and no
      // thread has this server as its exception handler.
      return error(Err_unknown_proto);
    }
}

void print_memory_usage(Node_slab const &slab, Page_pool const &pool)
{
  Q7::Out_stream &s = *Q7::out;
  unsigned const used = slab.used_nodes(), pages = slab.pages();
  s << "VARDA0: Memory usage: a total of " << pool.total() << " bytes are in the memory pool\n"
    << "  allocated " << used << " of " << Node_slab::Nodes_per_page * pages << " objects\n"
    << "  these are " << Node_slab::Node_size * used << " of "
    << Node_slab::Nodes_per_page * Node_slab::Node_size * pages << " bytes\n";
}

}
