// Reservation, commit and the look-ups of the trace buffer, on a full
// ring, after a wrap of the record counter and under a race of writers.

#include <set>
#include <thread>

#include "ring_fixture.h"

namespace {

// The value needs 33 bits, while a record keeps 32 of them: 0x100000007 must read back as 7.
Unsigned64 counter_a() { return 0x100000007ull; }
Unsigned64 counter_b() { return 9; }

TEST_F(Ring, entries_count_from_the_newest_and_a_clear_empties)
{
  use(64);
  EXPECT_EQ(tbuf_entry_at(0), nullptr);
  Tbuf_record *first = write(), *second = write(), *third = write();
  EXPECT_EQ(tbuf_entry_at(0), third);
  EXPECT_EQ(tbuf_entry_at(1), second);
  EXPECT_EQ(tbuf_entry_at(2), first);
  EXPECT_EQ(tbuf_entry_at(3), nullptr);
  EXPECT_EQ(first->number, 0u);
  EXPECT_EQ(third->number, 2u);
  // An index is the age of a record, 0 being the newest, while numbers grow with each reservation.
  // The first of three records thus has number 0 and index 2.
  EXPECT_EQ(tbuf_index_of(first), 2u);
  tbuf_clear();
  EXPECT_EQ(tbuf_entry_at(0), nullptr);
  // The fixture fills the slots with type 0x55 before clearing, so an unused type here shows that
  // clearing resets slots and not just the counter.
  EXPECT_EQ(storage[1].type, Tbuf_unused);
}

TEST_F(Ring, a_record_in_writing_reads_as_uncommitted)
{
  use(64);
  fake_clock = 1234;
  tbuf_set_counter_reader(0, counter_a);
  tbuf_set_counter_reader(1, counter_b);
  tbuf_set_counter_reader(2, nullptr);   // no such counter: nothing changes
  // The record is reserved but not yet committed. Its number reads as 1000 until the commit below
  // turns it into 0, while time stamp and counters are already filled in.
  Tbuf_record *r = tbuf_new_entry();
  Unsigned32 number, pmc1, pmc2;
  Unsigned64 tsc;
  // Starting from true makes sure that the false checked below was really written.
  bool committed = true;
  ASSERT_EQ(tbuf_read_entry(0, &number, nullptr, &tsc, &pmc1, &pmc2, &committed), 1);
  EXPECT_EQ(number, 1000u);
  EXPECT_FALSE(committed);
  EXPECT_EQ(tsc, 1234u);
  EXPECT_EQ(pmc1, 7u);
  EXPECT_EQ(pmc2, 9u);
  tbuf_commit(r);
  ASSERT_EQ(tbuf_read_entry(0, &number, nullptr, nullptr, nullptr, nullptr, &committed), 1);
  EXPECT_EQ(number, 0u);
  EXPECT_TRUE(committed);
  EXPECT_EQ(tbuf_read_entry(1, &number, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // The readers are global and would stay in place for later tests. Without a reader the counter
  // reads as 0.
  tbuf_set_counter_reader(0, nullptr);
  tbuf_set_counter_reader(1, nullptr);
  EXPECT_EQ(tbuf_read_counter(0), 0u);
}

TEST_F(Ring, a_wrapped_ring_keeps_its_newest_records)
{
  use(64);
  // Numbers 0 to 69 are given out and the 64 slots keep 6 to 69, so index 63 is number 6 and
  // number 5 is gone.
  for (int i = 0; i < 70; ++i)
    write();
  EXPECT_EQ(tbuf_valid_count(), 64u);
  ASSERT_NE(tbuf_entry_at(63), nullptr);
  EXPECT_EQ(tbuf_entry_at(63)->number, 6u);
  EXPECT_EQ(tbuf_entry_at(0)->number, 69u);
  EXPECT_EQ(tbuf_entry_at(64), nullptr);
  EXPECT_EQ(tbuf_index_of(tbuf_entry_at(40)), 40u);
  EXPECT_EQ(tbuf_find_by_number(6), 63);
  EXPECT_EQ(tbuf_find_by_number(5), -1);   // overwritten
  EXPECT_EQ(tbuf_find_by_number(~0u), -1);
}

// After 2^32 reservations the counter is small again: the ring stays full
// and its records stay committed.
TEST_F(Ring, the_counter_passing_two_to_the_32)
{
  use(64);
  for (int i = 0; i < 64; ++i)
    write();
  // Sixteen of the twenty writes take the numbers up to 0xffffffff and the other four get 0 to 3,
  // leaving the counter at 4. Number 0xfffffff0 is then 3 + 16 = 19 entries behind the newest.
  tbuf_ring.counter = 0xfffffff0;
  for (int i = 0; i < 20; ++i)
    write();
  EXPECT_EQ(tbuf_ring.counter, 4u);
  EXPECT_EQ(tbuf_valid_count(), 64u);
  EXPECT_EQ(tbuf_entry_at(0)->number, 3u);
  EXPECT_EQ(tbuf_entry_at(4)->number, 0xffffffffu);
  EXPECT_TRUE(tbuf_committed(0xfffffff0));
  EXPECT_TRUE(tbuf_committed(3));
  // Number 4 is the next one to be given out, so it must not pass as committed although the ring
  // is full.
  EXPECT_FALSE(tbuf_committed(4));
  EXPECT_FALSE(tbuf_committed(0xfffffff8 + Tbuf_uncommitted));
  EXPECT_EQ(tbuf_find_by_number(0xfffffff0), 19);
}

TEST_F(Ring, hidden_records_are_skipped_while_the_filter_is_on)
{
  use(64);
  Tbuf_record *r[6];
  for (auto &p : r)
    p = write();
  r[4]->type |= Tbuf_hidden;   // numbers 0..5, 4 and 1 hidden
  r[1]->type |= Tbuf_hidden;
  EXPECT_EQ(tbuf_find_by_number(4), 1);
  EXPECT_EQ(tbuf_visible_entry_at(1), r[4]);
  // The visible records are now 5, 3, 2 and 0, and indexes count just these. A look-up of hidden
  // number 4 answers -2, unlike the -1 for a number that is not in the ring.
  tbuf_filter_active = true;
  EXPECT_EQ(tbuf_visible_entry_at(0), r[5]);
  EXPECT_EQ(tbuf_visible_entry_at(1), r[3]);
  EXPECT_EQ(tbuf_visible_entry_at(3), r[0]);
  EXPECT_EQ(tbuf_visible_entry_at(4), nullptr);
  EXPECT_EQ(tbuf_visible_index_of(r[3]), 1u);
  EXPECT_EQ(tbuf_visible_index_of(r[0]), 3u);
  EXPECT_EQ(tbuf_find_by_number(4), -2);
  EXPECT_EQ(tbuf_find_by_number(2), 2);
  EXPECT_EQ(tbuf_find_by_number(0), 3);
}

TEST_F(Ring, time_differences_are_per_cpu_and_counter_differences_per_entry)
{
  use(64);
  fake_clock = 100;
  write(Tbuf_ke, 0);
  fake_clock = 150;
  write(Tbuf_ke, 1);
  fake_clock = 170;
  write(Tbuf_ke, 0);
  Signed64 d = 0;
  // The newest record is compared with the previous one of its own CPU, 170 - 100 = 70, and not
  // with the CPU 1 record at 150 in between.
  ASSERT_EQ(tbuf_time_delta(0, &d), 1);
  EXPECT_EQ(d, 70);
  EXPECT_EQ(tbuf_time_delta(1, &d), 0);   // the oldest of CPU 1
  tbuf_entry_at(0)->pmc2 = 5;
  tbuf_entry_at(1)->pmc2 = 7;
  Unsigned32 c = 0;
  // Counter differences go to the next older entry whatever its CPU. 5 - 7 wraps to 0xfffffffe in
  // 32 bits, and the oldest entry has nothing to compare with.
  ASSERT_EQ(tbuf_counter_delta(0, 1, &c), 1);
  EXPECT_EQ(c, 0xfffffffeu);
  EXPECT_EQ(tbuf_counter_delta(2, 0, &c), 0);
  Unsigned32 ctx, ip;
  tbuf_entry_at(2)->ip = 0xf0001234;
  ASSERT_EQ(tbuf_read_ctx_ip(2, &ctx, &ip), 1);
  EXPECT_EQ(ip, 0xf0001234u);
}

// Writers that interrupt each other lose no record and share no number.
TEST_F(Ring, racing_writers_lose_no_record)
{
  enum { Threads = 4, Each = 2048 };   // the ring holds exactly all
  use(Threads * Each);
  std::vector<std::thread> writers;
  // The thread number is captured by value, since the loop changes it while earlier writers are
  // running.
  for (int t = 0; t < Threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < Each; ++i)
        {
          Tbuf_record *r = tbuf_new_entry();
          r->type = Tbuf_ke;
          // Each writer stores values from a range of its own, before the commit. Two writers
          // given the same slot would overwrite a value and leave the payload set smaller than
          // 8192.
          r->set_word(36, t * Each + i);
          tbuf_commit(r);
        }
    });
  // The records may be read only after all writers have finished.
  for (auto &w : writers)
    w.join();
  EXPECT_EQ(tbuf_ring.counter, Unsigned32(Threads * Each));
  std::set<Unsigned32> numbers, payloads;
  for (auto const &r : storage)
    {
      EXPECT_TRUE(tbuf_committed(r.number));
      numbers.insert(r.number);
      payloads.insert(r.word(36));
    }
  EXPECT_EQ(numbers.size(), size_t(Threads * Each));
  EXPECT_EQ(payloads.size(), size_t(Threads * Each));
}

}
