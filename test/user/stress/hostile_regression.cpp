// Code of a regression case that runs in a task of its own, so that it
// lies with the hostile code (a fault there ends the thread; in the
// driver's own task it would stop the system).

#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/timeout.h"
#include "sys.h"

#include "q7/msgtag.h"
#include "q7/utcb.h"
#include "q7/vcpu.h"
#include "layout.h"

extern "C" void taken_server_main();
extern "C" void vcpu_self_sender_main();
extern "C" void thread_deleter_main();
extern "C" void spinner_main();

// Sleeps, takes a call that was queued meanwhile, and runs into a
// breakpoint without an exception handler: it ends, its capabilities stay.
void taken_server_main()
{
  using namespace Stress;
  enum : Mword { Three_ms = (10u << Q7_TIMEOUT_EXP_SHIFT) | 3 };   // 3 * 2^10 us
  sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV, q7_timeout(Q7_TIMEOUT_HALF_NEVER, Three_ms), 0);
  sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT, 0, 0);
  asm volatile("bkpt #0");
}

// Turns itself into a vCPU with message upcalls, its state in the UTCB
// page, and sends to itself with a short send timeout: the results go to
// the first words of its memory page.
void vcpu_self_sender_main()
{
  using namespace Stress;
  enum : Mword
  {
    Vcpu_state_at = Utcb_area + 2 * Utcb_size,
    Vcpu_control = 7,
    State_offset = 0xac,
    One_ms = (10u << Q7_TIMEOUT_EXP_SHIFT) | 1,
  };
  Mword *const out = reinterpret_cast<Mword *>(task_area(0));
  Mword *const mr = utcb();
  mr[0] = Vcpu_control;
  mr[1] = Vcpu_state_at;
  out[0] = sys(q7_msgtag(-12, 2, 0, 0), Q7_CAP_SEL_SELF | Q7_CAP_OP_CALL, 0, 0).tag;
  *reinterpret_cast<unsigned short volatile *>(Vcpu_state_at + State_offset) = Q7_VCPU_F_IRQ;
  out[1] = sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_SEND, q7_timeout(One_ms, Q7_TIMEOUT_HALF_NEVER), 0).tag;
  out[2] = utcb()[Q7_UTCB_IPC_ERROR_OFFSET / sizeof(Mword)];
  out[3] = 1;
  for (;;)
    sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV, 0, 0);
}

// Deletes the thread in its task's first thread slot, with every
// capability of it in every task, as a hostile thread may delete any
// object of its round; the unmap's tag and 1 go to the first words of its
// memory page.
void thread_deleter_main()
{
  using namespace Stress;
  enum : Mword { Unmap = 1, Unmap_self_and_delete = 0xc0000000 };
  Mword *const out = reinterpret_cast<Mword *>(task_area(0));
  Mword *const mr = utcb();
  mr[0] = Unmap;
  mr[1] = Unmap_self_and_delete;
  mr[2] = q7_obj_fpage(C_first_thread << Q7_CAP_SEL_INDEX_SHIFT, 0xf);
  out[0] = sys(q7_msgtag(-11, 3, 0, 0), q7_cap_sel(C_task, Q7_CAP_OP_CALL), 0, 0).tag;
  out[1] = 1;
  for (;;)
    sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV, 0, 0);
}

// Never blocks, never calls the kernel: it keeps every thread below it
// on its CPU from running.
void spinner_main()
{
  for (;;)
    asm volatile("");
}
