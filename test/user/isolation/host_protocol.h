#pragma once
// What the isolation suite's two tasks agree on: the requests the root
// task may make to the stand-in root pager through its pager gate, and what
// the answers hold. Knowing a slot number or an address of the other task
// is no capability: the suite uses these to aim at them.

#include "stand_in_io.h"

namespace Isolation {

enum : int { Proto_host = 0x4400 };

// MR0 of a request.
enum Host_op : Mword
{
  Op_info = 0,        // the answer: the Info words
  Op_check = 1,       // the answer: whether the secret page is kept, and how many of its four
                      // objects and its pin
  Op_echo = 2,        // the answer: the label, the tag and the first item as they arrived
  Op_give = 3,        // the answer: one capability item, the host's log
};

// The answer to Op_info, word by word.
enum Info_word : unsigned
{
  Info_secret,        // the host's page of secret words
  Info_gate,          // its slot of a gate bound to its thread
  Info_task,          // its slot of a task of its own, the secret page mapped in it
  Info_thread,        // its slot of a thread of that task
  Info_label,         // the label of that gate
  Info_words,
};

enum : Mword
{
  Secret_pattern = 0x5ec7e700,  // word i of the secret page holds Secret_pattern + i
  Fault_marker = 0xfa17fa17,    // r0 after an access the host skipped
  Client_start = 0x80600000,    // the root task's image: the only pages the host maps it
  Client_end = 0x80800000,
  Victim_gsi = 87,              // the host's IRQ sender is bound to this pin (GPT1's)
};

}
