// Page-fault and exception messages between simulated threads: what the
// pager and the handler receive, how their answers are judged, and what an
// exception reply may change in the faulting thread's registers.

#include "ipc_fixture.h"

#include <cstdlib>

#include "../arm/thread_fpu/fake_fpu_unit.h"
#include "kern/dump_exception.h"
#include "kern/map_util-obj.h"
#include "kern/reap_list.h"
#include "q7/msgtag.h"
#include "q7/vcpu.h"

void dump_exception(Trap_state const *) {}

namespace {

enum : Mword
{
  Handler_slot = 5,
  Psr_usr = 0x10,
  Psr_mon = 0x16,
  Pc = 0x00100040,
};

void the_stub() {}

class Fault_message : public Ipc_fixture
{
protected:
  // A thread of task 1 in slot Handler_slot of task 0, where the faulting
  // threads live.
  Thread *spawn_handler(std::function<void(Thread *)> body)
  {
    init_page_info();
    Thread *h = spawn(3, std::move(body), 1);
    Reap_list reap;
    EXPECT_TRUE(map_obj_initially(h, tasks[0]->obj_space(), Handler_slot, &reap));
    return h;
  }

  // The trap state of an exception: word i holds 0x100 + i, pc and psr real.
  static void fill(Trap_state *ts)
  {
    Mword *w = reinterpret_cast<Mword *>(ts);
    for (unsigned i = 0; i < 20; ++i)
      w[i] = 0x100 + i;
    ts->pc = Pc;
    ts->psr = Psr_usr;
  }
};

struct Exc_case
{
  char const *name;
  unsigned reply_words;
  bool redirected;
  Mword r0, pc, psr, user_pc;   // after the reply
};

TEST_F(Fault_message, exception_message_and_the_registers_a_reply_sets)
{
  Exc_case const cases[] = {
    { "a full reply replaces the registers, in user mode", 22, false, 0x1234, Pc + 4, Psr_usr, Pc + 4 },
    { "a reply of 21 words changes nothing", 21, false, 0x102, Pc, Psr_usr, Pc },
    { "a redirected thread gets the pc in its redirect", 22, true, 0x1234, Mword(&the_stub), 0x1da, Pc + 4 },
  };
  for (Exc_case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      static Ipc_result got, again;
      static Mword msg[22];
      static unsigned words;
      got = again = {};
      words = c.reply_words;
      spawn_handler([](Thread *t) {
        wait(t, 0, &got);
        for (unsigned i = 0; i < 22; ++i)
          msg[i] = mr(t)[i];
        mr(t)[2] = 0x1234;            // r0
        mr(t)[18] += 4;               // pc
        mr(t)[19] = Psr_mon;          // a mode no user thread may have
        reply_and_wait(t, q7_msgtag(0, words, 0, 0), 0, &again);
      });
      run();
      static int result;
      static bool redirect;
      redirect = c.redirected;
      result = -1;
      Thread *f = spawn(2, [](Thread *t) {
        t->control(Handler_slot, Handler_slot);
        fill(t->trap_state());
        if (redirect)
          t->redirect_user_return(the_stub);
        result = Thread::send_exception(t, t->trap_state());
      });
      run();

      EXPECT_EQ(got.tag, Mword(0xfffb1016));
      EXPECT_EQ(direct_switches, 2u) << "the message and its reply go the direct road";
      EXPECT_EQ(msg[0], 0x100u);          // pfa
      EXPECT_EQ(msg[1], 0x101u);          // error code
      EXPECT_EQ(msg[2], 0x102u);          // r0
      EXPECT_EQ(msg[15], 0x10fu);         // sp
      EXPECT_EQ(msg[18], Mword(Pc));      // the user's pc, also when redirected
      EXPECT_EQ(msg[19], Mword(Psr_usr));
      EXPECT_EQ(result, 1);
      Trap_state *ts = f->trap_state();
      EXPECT_EQ(ts->r[0], c.r0);
      EXPECT_EQ(ts->pc, c.pc);
      EXPECT_EQ(ts->psr, c.psr);
      Address ip;
      f->ex_regs(~0ul, ~0ul, &ip, nullptr, nullptr, 0);
      EXPECT_EQ(ip, c.user_pc);
      EXPECT_FALSE(f->state() & Thread_exc_in_progress);
    }
}

// An FPU trap's exception message carries FPEXC in word 21 and, where
// FPEXC says they hold an instruction, FPINST and FPINST2 in words 22 and
// 23; every other word of the handler's stays as it was.
TEST_F(Fault_message, an_fpu_trap_carries_fpexc_and_the_instructions_it_names)
{
  enum : Mword
  {
    Fpu_trap = (7u << 26) | 10,
    Data_abort = 0x24u << 26,
    Br0_word = 0x100 / sizeof(Mword),
    Br0_fpu = 1u << 24,
    En = 1u << 30,
    Ex = 1u << 31,
    Fp2v = 1u << 28,
    Pattern = 0x5a5a0000,
    Fpinst = 0x1111,
    Fpinst2 = 0x2222,
    Live_fpinst = 0x3333,
  };
  struct Case
  {
    char const *name;
    Mword error, br0;
    bool state, owner;
    Mword fpexc;         // of the saved state, or of the live unit for the owner
    Mword w21, w22, w23; // what the handler finds
  } const cases[] = {
    { "FPEXC alone", Fpu_trap, Br0_fpu, true, false, En, En, Pattern + 22, Pattern + 23 },
    { "with FPINST", Fpu_trap, Br0_fpu, true, false, En | Ex, En | Ex, Fpinst, Pattern + 23 },
    { "with FPINST2", Fpu_trap, Br0_fpu, true, false, En | Ex | Fp2v, En | Ex | Fp2v, Fpinst, Fpinst2 },
    { "read from the unit its owner holds", Fpu_trap, Br0_fpu, true, true, Ex, Ex, Live_fpinst,
      Pattern + 23 },
    { "no FPU state", Fpu_trap, Br0_fpu, false, false, 0, 0, Pattern + 22, Pattern + 23 },
    { "not an FPU trap", Data_abort | 10, Br0_fpu, true, false, En | Ex, Pattern + 21, Pattern + 22,
      Pattern + 23 },
    { "a handler that takes no FPU state", Fpu_trap, 0, true, false, En | Ex, Pattern + 21,
      Pattern + 22, Pattern + 23 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      static Ipc_result got;
      static Mword msg[24];
      static Mword br0;
      static Fpu_state state;
      got = {};
      br0 = c.br0;
      state = {};
      state.fpexc = c.owner ? (En | Ex | Fp2v) : c.fpexc;
      state.fpinst = Fpinst;
      state.fpinst2 = Fpinst2;
      Thread *h = spawn_handler([](Thread *t) {
        mr(t)[Br0_word] = br0;
        for (unsigned i = 21; i < 24; ++i)
          mr(t)[i] = Pattern + i;
        wait(t, 0, &got);
        for (unsigned i = 0; i < 24; ++i)
          msg[i] = mr(t)[i];
      });
      run();
      Fpu &unit = Fpu::fpu(0);
      unit.owner = nullptr;
      static Mword error;
      error = c.error;
      Thread *f = spawn(2, [](Thread *t) {
        t->control(Handler_slot, Handler_slot);
        fill(t->trap_state());
        t->trap_state()->error_code = error;
        Thread::send_exception(t, t->trap_state());
      });
      if (c.state)
        f->set_fpu_state(&state);
      if (c.owner)
        {
          unit.owner = f;
          f->state_add(Thread_fpu_owner);
          // With access trapped the unit's FPEXC waits in the CPU's record.
          unit.fpexc = c.fpexc;
          fake_fpu.fpinst = Live_fpinst;
        }
      run();
      EXPECT_EQ(msg[1], c.error);
      EXPECT_EQ(msg[21], c.w21);
      EXPECT_EQ(msg[22], c.w22);
      EXPECT_EQ(msg[23], c.w23);
      unit.owner = nullptr;
      unit.fpexc = 0;
      fake_fpu = Fake_fpu_unit{};
      h->set_fpu_state(nullptr);
      f->set_fpu_state(nullptr);
    }
}

// Without a handler, or with a dead one, nobody can answer: the thread is
// not sent to itself or retried for ever, the exception path ends it.
TEST_F(Fault_message, exception_without_a_handler_to_answer)
{
  struct Case { char const *name; bool handler, dead, itself; } const cases[] = {
    { "no handler", false, false, false },
    { "a dead handler", true, true, false },
    { "the faulting thread itself", false, false, true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      if (c.handler)
        {
          Thread *h = spawn_handler(nullptr);
          h->state_change(~Mword(Thread_ready), Thread_dead);
        }
      static int result;
      result = -1;
      Thread *const f = spawn(2, [](Thread *t) {
        t->control(Handler_slot, Handler_slot);
        fill(t->trap_state());
        result = Thread::send_exception(t, t->trap_state());
      });
      if (c.itself)
        {
          init_page_info();
          Reap_list reap;
          ASSERT_TRUE(map_obj_initially(f, tasks[0]->obj_space(), Handler_slot, &reap));
        }
      run();
      EXPECT_EQ(result, 0);
    }
}

TEST_F(Fault_message, page_fault_message_and_how_the_answer_is_judged)
{
  struct Case
  {
    Mword hsr;
    int answer_label;
    Mword word;    // MR0 the pager gets
    int result;
  } const cases[] = {
    { (0x24u << 26) | 0x07, 0, 0x00401230 | 1, 1 },          // read, nothing mapped
    { (0x24u << 26) | 0x40 | 0x0f, 0, 0x00401230 | 2, 1 },   // write, permission
    { (0x20u << 26) | 0x06, 0, 0x00401230 | 5, 1 },          // fetch, nothing mapped
    { (0x24u << 26) | 0x07, -22, 0x00401230 | 1, 0 },        // refused: an exception
  };
  for (auto const &c : cases)
    {
      TearDown();
      SetUp();
      static Ipc_result got, again;
      static Mword words[2];
      static int label;
      got = again = {};
      label = c.answer_label;
      spawn_handler([](Thread *t) {
        wait(t, 0, &got);
        words[0] = mr(t)[0];
        words[1] = mr(t)[1];
        reply_and_wait(t, q7_msgtag(label, 0, 0, 0), 0, &again);
      });
      run();
      static Mword hsr;
      static int result;
      static Mword kept[2];
      hsr = c.hsr;
      result = -1;
      spawn(2, [](Thread *t) {
        t->control(Handler_slot, Thread::No_cap);
        t->trap_state()->pc = Pc;
        mr(t)[0] = 0x11;   // a half-built message of its own
        mr(t)[1] = 0x22;
        result = t->handle_page_fault_pager(0x00401234, hsr, t->task());
        kept[0] = mr(t)[0];
        kept[1] = mr(t)[1];
      });
      run();
      EXPECT_EQ(got.tag, Mword(0xfffe0002)) << std::hex << c.hsr;
      EXPECT_EQ(words[0], c.word) << std::hex << c.hsr;
      EXPECT_EQ(words[1], Mword(Pc));
      EXPECT_EQ(result, c.result) << std::hex << c.hsr;
      EXPECT_EQ(kept[0], 0x11u);
      EXPECT_EQ(kept[1], 0x22u);
    }
}

// The vCPU set-up needs the board: the test gives a thread its state page
// by hand.
struct Vcpu_by_hand : Thread
{
  static void make(Thread *t, Vcpu_state *v)
  {
    t->*(&Vcpu_by_hand::_vcpu_state) = v;
    t->state_add(Thread_vcpu_enabled);
  }
};

// While a vCPU's fault or exception is out to its pager or handler, its
// message and interrupt upcalls are held, so that no upcall takes the
// answer's place; they come back with the answer, unless the thread is no
// vCPU any more.
TEST_F(Fault_message, a_vcpu_holds_its_upcalls_while_its_fault_is_out)
{
  enum : Mword
  {
    Upcalls = Q7_VCPU_F_IRQ,
    Other_flags = Q7_VCPU_F_USER_MODE | Q7_VCPU_F_FPU_ENABLED,
  };
  struct Case
  {
    char const *name;
    bool exception, vcpu_ends;
    Mword before, during, after;   // the vCPU state word
  } const cases[] = {
    { "a page fault", false, false, Upcalls | Other_flags, Other_flags, Upcalls | Other_flags },
    { "an exception", true, false, Upcalls | Other_flags, Other_flags, Upcalls | Other_flags },
    { "upcalls that were off", false, false, Other_flags, Other_flags, Other_flags },
    { "a page fault of a vCPU that ends meanwhile", false, true, Upcalls, 0, 0 },
    { "an exception of a vCPU that ends meanwhile", true, true, Upcalls, 0, 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      static Vcpu_state v;
      static Thread *faulting;
      static Ipc_result got, again;
      static Mword during;
      static bool vcpu_ends, exception;
      static int result;
      v = {};
      v.state = Unsigned16(c.before);
      got = again = {};
      vcpu_ends = c.vcpu_ends;
      exception = c.exception;
      result = -1;
      spawn_handler([](Thread *t) {
        wait(t, 0, &got);
        during = v.state;
        if (vcpu_ends)
          faulting->state_del(Thread_vcpu_enabled);
        reply_and_wait(t, q7_msgtag(0, exception ? 22 : 0, 0, 0), 0, &again);
      });
      run();
      faulting = spawn(2, [](Thread *t) {
        t->control(Handler_slot, Handler_slot);
        fill(t->trap_state());
        result = exception ? Thread::send_exception(t, t->trap_state())
                           : t->handle_page_fault_pager(0x00401234, (0x24u << 26) | 0x07, t->task());
      });
      Vcpu_by_hand::make(faulting, &v);
      run();
      EXPECT_EQ(got.tag, exception ? Mword(0xfffb1016) : Mword(0xfffe0002));
      EXPECT_EQ(during, c.during);
      EXPECT_EQ(Mword(v.state), c.after);
      EXPECT_EQ(result, 1);
    }
}

}
