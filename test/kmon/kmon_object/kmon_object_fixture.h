#pragma once
// The debugger object over the test kernel objects, with the name and
// image handlers registered (images on Test_gate, the tests' "task"), and
// a UTCB whose requests the tests write, and a trace buffer of 64 records.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "kmon/kmon_object.h"
#include "kmon/tbuf.h"
#include "../../kern/kobject/test_kobjects.h"

class Kmon_object_test : public ::testing::Test
{
protected:
  enum : Mword
  {
    Proto = 0xffe9,  // label -23
    Mem_item = 0x1000 | 0x10,
  };

  void SetUp() override;
  void TearDown() override;

  // The tag of a request with words untyped words and items items.
  static Mword tag(Mword words, Mword items = 0, Mword label = Proto)
  {
    return (label << 16) | (items << 6) | words;
  }

  // Writes the words from MR0 on; the tag of the request with them.
  Mword words(std::initializer_list<Mword> w, Mword items = 0);
  // MR0 = (group << 8) | op, MR1 the text's length, the text from MR2 on.
  Mword text(Mword group, Mword op, std::string const &t, Mword length);
  // The request as the caller's UTCB holds it, the reply words over it.
  Mword request(Mword tag);
  // The same about obj (a successful item lookup).
  Mword about(Kobject_iface *obj, Mword tag);
  // What the request printed, with the reply tag in *reply.
  std::string printed(Mword tag, Mword *reply);

  Test_kobjects::Env env;
  alignas(Kmon_object) unsigned char storage[sizeof(Kmon_object)];
  Kmon_object *kmon = nullptr;
  Mword utcb[128] = {};
  // The trace buffer the trace requests write into.
  Tbuf_record ring[64] = {};
};
