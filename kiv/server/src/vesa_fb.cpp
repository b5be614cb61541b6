/*
 * Works in two phases. At start-up the set-up decodes the boot information, maps the video memory,
 * and registers first a dataspace over the window and then the server that holds the dataspace's
 * capability. After that, dispatch answers requests from words built once in Vbe_fb, so it touches
 * neither the boot blocks nor the video memory. A failure before the dataspace is created returns
 * null with nothing registered or named.
 */
#include "vesa_fb.h"
#include "error_codes.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "dataspace_cont.h"
#include "kernel_ops.h"
#include "name_space.h"
#include "object_pool.h"
#include "page_alloc.h"
#include "q7/out_stream.h"
#include "q7/protocols.h"
#include "root_pager_client.h"

namespace Vorq::Video {
// The interface the framebuffer answers for.
struct Goos
{};
}

namespace Kiv {

namespace {

enum Op : q7_umword_t
{
  Op_screen_info = 0,
  Op_get_buffer = 1,
  Op_view_info = 6,
  Op_refresh_view = 9,
  Op_refresh = 10,
};

enum : q7_umword_t
{
  Buffer_rights = 0x35,          // a capability flexpage, read and write
  No_buffer = 0x30,
  Ds_flags = 0x16,               // read, write, caching attribute 0x10
  Entry_static = 0x800,
};

enum : int { Err_ipc = -2, Err_no_item = -3 };

Q7::Type_info const goos_type = { &typeid(Vorq::Video::Goos), nullptr, 0, Vesa_fb::Protocol };

// The words each operation reads: what is shorter is malformed.
unsigned words_needed(q7_umword_t op)
{
  // Counts include the operation word. Operations that dispatch does not serve are listed too, so
  // a short one gets the length error and not the unknown-operation one.
  switch (op)
    {
    case 1: case 2: case 4: case 5: case 6: return 2;
    case 7: return 14;
    case 8: return 4;
    case 9: return 6;
    case 10: return 5;
    default: return 1;
    }
}

Text txt(char const *s) { return Text{ s, std::strlen(s) }; }

// The window's address, or 0 after printing why there is none.
Addr window_for(Fb_start const &s, std::uint64_t mapped)
{
  if (Addr const w = fb_window(s.max_addr, mapped, s.user_space_end))
    return w;
  // No room above the page array: a block of free memory serves as the
  // window. Without one the root task goes on without a framebuffer.
  Addr const block = mapped >> 32 ? 0 : page_alloc().alloc(Addr(mapped), 21);
  // Also 0 for a size of 4 GiB or more, which the cast to Addr would cut.
  if (!block)
    *Q7::err << "Failed to get memory for VESA video memory\n";
  return block;
}

}

Vesa_fb::Vesa_fb(Object_pool *pool, Vbe_fb const &info, Q7::Cap framebuffer)
: Server_object(pool), _info(info), _framebuffer(framebuffer)
{}

q7_msgtag_t Vesa_fb::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  int const proto = q7_msgtag_label(tag);
  if (proto == Q7_PROTO_META)
    return Q7::handle_meta_request(goos_type, tag, u);
  if (proto != Protocol)
    return answer(Err_unknown_proto);
  unsigned const words = q7_msgtag_words(tag);
  // The word count is tested first, so mr[0] is not taken for an operation when the message
  // carried no words.
  if (!words || overlong(tag) || words < words_needed(u->mr[0]))
    return answer(Q7::Err_msg_too_short);
  switch (u->mr[0])
    {
    case Op_screen_info:
      std::memcpy(u->mr, _info.screen, sizeof(_info.screen));
      return answer(0, 8);
    case Op_get_buffer:
      if (u->mr[1] != 0)
        return answer(Err_range);
      u->mr[0] = Q7_ITEM_MAP;
      // Without a valid dataspace the reply still carries its one item, with No_buffer in place of
      // a capability.
      u->mr[1] = _framebuffer.is_valid() ? _framebuffer.cap() | Buffer_rights : No_buffer;
      return answer(0, 0, 1);
    case Op_view_info:
      if (u->mr[1] != 0)
        return answer(Err_range);
      std::memcpy(u->mr, _info.view, sizeof(_info.view));
      return answer(0, 12);
    case Op_refresh_view:
      // The view index is checked first: view 1 gives the range error, view 0 the unknown
      // operation.
      return answer(u->mr[1] != 0 ? long(Err_range) : long(Err_unknown_op));
    default:
      // Refreshes among them: this framebuffer needs none.
      return answer(Err_unknown_op);
    }
}

Vesa_fb *setup_vesa_fb(Fb_start const &s, Boot_memory const &mem, Addr boot_record, q7_utcb *u)
{
  Vbe_blocks b;
  if (!Vbe_blocks::find(mem, boot_record, &b))
    return nullptr;
  Vbe_fb const info(b);
  if (info.phys >> 32)
    {
      *Q7::err << "VESA video memory outside of mappable range\n";
      return nullptr;
    }
  std::uint64_t const mapped = info.mapped_size();
  Addr const window = window_for(s, mapped);
  if (!window)
    return nullptr;
  // Rounded down to match mapped_size, which counts from the block's start: a base of 0xfd100000
  // maps from 0xfd000000, and clients find the first pixel through the offset 0x100000 in the
  // view's words.
  Addr const phys = Addr(info.phys) & ~Addr(Vbe_fb::Block - 1);
  switch (varda0_map_iomem(s.pager, phys, window, Addr(mapped), true, u))
    {
    case Err_no_item:
      *Q7::err << "No fpage received\n";
      return nullptr;
    case Err_ipc:
      *Q7::err << "IPC error mapping video memory\n";
      return nullptr;
    default:
      break;
    }
  auto *ds = new (&Kiv_alloc::instance())
    Dataspace_static(s.pool, window, Addr(mapped), Ds_flags, 12, 0, ~Addr(0));
  // Registered first, because the server's constructor takes the resulting capability.
  Q7::Cap const fb_cap = s.pool->register_object(ds);
  auto *fb = new (&Kiv_alloc::instance()) Vesa_fb(s.pool, info, fb_cap);
  s.pool->register_object(fb);
  s.root->add_static(txt("vesa"), Entry_static, fb);
  *Q7::out << "  VESAFB: " << "[C:" << Q7::hex << (unsigned long)fb->obj_cap().cap() << "]"
           << "[C:" << (unsigned long)fb_cap.cap() << "]" << " @" << (unsigned long)info.phys
           << " (size=" << (unsigned long)info.memory << ")\n" << Q7::dec;
  return fb;
}

}
