/*
 * Builds a fresh debugger object for each test and sends it requests through a single UTCB array.
 * words and text fill the array and return the matching tag; request hands both over, and about
 * and printed wrap it to choose the capability or to catch the output.
 */
#include "kmon_object_fixture.h"

#include "kmon/tbuf_clock.h"
#include "kmon/tbuf_user_records.h"

#include <cstring>

#include "fake_entries.h"
#include "kmon/kobject_names.h"
#include "kmon/space_image_info.h"

namespace {

Kmon_kobject_names names;
Kmon_space_image_info images(&Test_kobjects::Test_gate::type_desc);

}

void Kmon_object_test::SetUp()
{
  // The handlers are globals shared by all tests, so their slabs are set up once per process.
  static bool slabs;
  if (!slabs)
    {
      Kmon_kobject_names::init_slab();
      Kmon_space_image_info::init_slab();
      slabs = true;
    }
  // The list outlives a test; without this the same two handlers would be registered again each
  // time.
  kobj_handlers().clear();
  kobj_handler_register(&names);
  kobj_handler_register(&images);
  Fake_entries::log().clear();
  // Until a test calls about or sets the item, lookups fail with this tag.
  Fake_entries::item() = { nullptr, 0xffea0000 };
  // Placement new into the fixture's storage, which is why TearDown calls the destructor itself.
  kmon = new (storage) Kmon_object;
  tbuf_ring = Tbuf_ring{ ring, 64, 0 };
  tbuf_clear();
}

void Kmon_object_test::TearDown() { kmon->~Kmon_object(); }

Mword Kmon_object_test::words(std::initializer_list<Mword> w, Mword items)
{
  Mword i = 0;
  for (Mword x : w)
    utcb[i++] = x;
  return tag(w.size(), items);
}

Mword Kmon_object_test::text(Mword group, Mword op, std::string const &t, Mword length)
{
  // Rounds up to whole words, 5 characters to 2, and the rest is padded with NULs. The length
  // argument is independent of this, so a test can claim more than it sends.
  Mword const text_words = (t.size() + 3) / 4;
  utcb[0] = (group << 8) | op;
  utcb[1] = length;
  std::memset(&utcb[2], 0, text_words * sizeof(Mword));
  std::memcpy(&utcb[2], t.data(), t.size());
  return tag(2 + text_words);
}

Mword Kmon_object_test::request(Mword tag) { return kmon->request(nullptr, tag, utcb, utcb); }

Mword Kmon_object_test::about(Kobject_iface *obj, Mword tag)
{
  Fake_entries::item() = { obj, 0 };
  return request(tag);
}

std::string Kmon_object_test::printed(Mword tag, Mword *reply)
{
  testing::internal::CaptureStdout();
  *reply = request(tag);
  return testing::internal::GetCapturedStdout();
}

// The trace records' caller and time stamp.
Tbuf_origin tbuf_caller_origin() { return { 0x1234, 0x8000, 1 }; }
Unsigned64 tbuf_read_clock() { return 42; }
