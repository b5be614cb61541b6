/*
 * Messages are built in the current thread's UTCB and sent through one system-call wrapper; exit
 * finds its target capability through the auxiliary vector on the entry stack.
 */
#include "bare_io.h"

#include "q7/ipc_syscall.h"
#include "q7/log.h"
#include "q7/msgtag.h"
#include "q7/syscall.h"
#include "q7/utcb.h"

enum { At_env = 241, Parent_protocol = 0x4002, Call_self_block = 0xfffff802 };

static void invoke(q7_msgtag_t tag, q7_umword_t sel)
{
  q7_ipc_syscall(tag, (q7_umword_t)q7_current_utcb(), sel, Q7_TIMEOUT_NEVER, 0, Q7_SYSCALL_INVOKE);
}

void bare_print(char const *text)
{
  q7_utcb *u = q7_current_utcb();
  unsigned n = 0;
  char *bytes = (char *)&u->mr[2];
  while (text[n] && n < Q7_LOG_CHUNK) {
    bytes[n] = text[n];
    ++n;
  }
  u->mr[0] = Q7_LOG_OP_WRITE;
  u->mr[1] = n;
  /* Text bytes round up to whole words after two header words: 5 bytes give 2 + 2 = 4. */
  invoke(q7_msgtag(Q7_PROTO_LOG, 2 + (n + 3) / 4, 0, Q7_MSGTAG_SCHEDULE),
         Q7_KERNEL_LOG_CAP | 1);
}

void bare_print_hex(char const *name, uint32_t value)
{
  char line[48];
  unsigned i = 0;
  /* The cap of 24 bounds the finished line at 35 bytes, terminator included. */
  while (*name && i < 24)
    line[i++] = *name++;
  line[i++] = '=';
  for (int shift = 28; shift >= 0; shift -= 4)
    line[i++] = "0123456789abcdef"[(value >> shift) & 0xf];
  line[i++] = '\n';
  line[i] = 0;
  bare_print(line);
}

uint32_t bare_aux(uint32_t const *stack, uint32_t type)
{
  /* Skips argc, argv and its null: with argc 2, the environment starts at stack + 4. */
  uint32_t const *p = stack + 1 + stack[0] + 1;
  while (*p)
    ++p;
  for (++p; p[0]; p += 2)
    if (p[0] == type)
      return p[1];
  return 0;
}

void bare_exit(uint32_t const *stack, int status)
{
  uint32_t const *env = (uint32_t const *)bare_aux(stack, At_env);
  q7_utcb *u = q7_current_utcb();
  if (env) {
    u->mr[0] = 0;
    u->mr[1] = 0;
    u->mr[2] = (q7_umword_t)status;
    u->br[0] = 0;
    u->br[1] = 0;
    invoke(q7_msgtag(Parent_protocol, 3, 0, 0), env[0] | 3);
  }
  /* Also reached when the aux entry is absent or the call above returns. */
  for (;;)
    invoke(0, Call_self_block);
}
