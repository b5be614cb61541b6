#pragma once
// The framebuffer server: when the boot loader passes a linear
// framebuffer's VBE information, the root task maps the video memory,
// wraps it in a static dataspace and serves the graphics-output protocol
// (label 0x4003) as "vesa" in the root name space. Clients read the
// geometry and pixel layout and draw into the dataspace themselves.

#include "malloc.h"
#include "server_object.h"
#include "vbe_info.h"

namespace Kiv {

class Name_space;

class Vesa_fb : public Server_object, public Q_object
{
public:
  enum : long { Protocol = 0x4003 };

  Vesa_fb(Object_pool *pool, Vbe_fb const &info, Q7::Cap framebuffer);

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;

private:
  Vbe_fb _info;
  Q7::Cap _framebuffer;
};

// Where the set-up finds what it needs of the start-up.
struct Fb_start
{
  Object_pool *pool;
  Name_space *root;
  Addr max_addr;           // the end of the page array's range
  Addr user_space_end;     // the last user address
  q7_umword_t pager;
};

// Offers the framebuffer the boot information describes, if any; what
// keeps it from being offered goes to the error stream. The server, or
// null.
Vesa_fb *setup_vesa_fb(Fb_start const &s, Boot_memory const &mem, Addr boot_record, q7_utcb *u);

}
