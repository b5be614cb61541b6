#pragma once
// Where the page-fault, IPC and IPC-result records keep their values.

#include "types/types.h"

enum Tbuf_ipc_payload : unsigned
{
  Pf_address = 36, Pf_error = 40, Pf_space = 44,
  Ipc_tag = 36, Ipc_word0 = 40, Ipc_word1 = 44, Ipc_selector = 48, Ipc_object = 52, Ipc_label = 56,
  Ipc_timeout = 60, Ipc_rcv_timeout = 60, Ipc_snd_timeout = 62,
  Res_have_send = 34, Res_no_partner = 35, Res_tag = 36, Res_word0 = 40, Res_word1 = 44,
  Res_error = 48, Res_label = 52, Res_selector = 56, Res_pair = 60,
  Ke_text = 36, Ke_values_text = 48, Ke_bin = 34,
  Bp_address = 36, Bp_length = 40, Bp_value = 44, Bp_kind = 48,
};

enum : unsigned
{
  Ke_text_bytes = 23,
  Ke_values_text_bytes = 11,
  Ke_bin_bytes = 23,
};

// The selector and timeout bits the IPC records keep.
enum : Mword
{
  Sel_send = 1u << 0,
  Sel_receive = 1u << 1,
  Sel_reply = 1u << 3,
  Sel_self = 1u << 11,      // no capability: shown as invalid
  Sel_index_shift = 12,
  Sel_limit = 0x40000000,
  Timeout_absolute = 1u << 15,
};
