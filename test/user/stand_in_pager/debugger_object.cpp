/*
 * Exercises the kernel's debugger object by request and reply, and reports the reply tags, with
 * chosen reply words, for comparison as text. A request is built in the UTCB from word 0: the
 * opcode, its arguments, any text padded to whole words, and for requests about an object a
 * capability item directly behind them. The reply comes back in the same words, so a result has to
 * be read or saved before the next request is built. The checks run one after another from a
 * single entry point, the malformed requests last.
 */
#include "debugger_object.h"

#include "invoke.h"
#include "q7/fpage.h"

namespace Stand_in {

namespace {

enum : Mword
{
  Debugger = 10,
  Thread = 3,
  Empty_slot = 8,
  // Byte offset 0x1ec as an index of UTCB words: with words of 4 bytes, 0x1ec / 4 = 123.
  Error_word = 0x1ec / sizeof(Mword),
  Name_op = 0x100,
  Id_op = 0x101,
  Id_at_op = 0x102,
  Get_name_op = 0x105,
  Image_op = 0x107,
  Records_op = 0x110,
  Log_find_op = 0x103,
  Log_switch_op = 0x104,
  Log_name_op = 0x106,
  Trace_text_op = 0x201,
  Trace_clear_op = 0x202,
  Trace_dump_op = 0x203,
  Trace_values_op = 0x204,
  Trace_bytes_op = 0x205,
  Record_words = 16,
  // Preset in the record buffer, so that a word still holding it counts as not written.
  Fill = 0xa5a5a5a5,
  Kmem_op = 0x500,
};

enum : int { Proto_debugger = -23 };

// Copies text into the UTCB from word at on, zero-padded to whole words;
// the words it takes.
Mword put_text(Mword at, char const *text)
{
  char *const bytes = reinterpret_cast<char *>(&utcb()[at]);
  Mword n = 0;
  for (; text[n]; ++n)
    bytes[n] = text[n];
  Mword const words = (n + 3) / 4;
  for (; n < words * 4; ++n)
    bytes[n] = 0;
  return words;
}

Mword console(Mword op, Mword value)
{
  utcb()[0] = op;
  utcb()[1] = value;
  return invoke(Debugger, q7_msgtag(Proto_debugger, 2, 0, 0));
}

void print(char const *text)
{
  utcb()[0] = 2;
  Mword const words = put_text(2, text);
  Mword n = 0;
  while (text[n])
    ++n;
  // The length in bytes without the padding, while the tag counts whole words: "kmon print: "
  // gives 12 here and 2 + 3 = 5 words in the tag.
  utcb()[1] = n;
  invoke(Debugger, q7_msgtag(Proto_debugger, 2 + words, 0, 0));
}

// A request of words words about the object in slot, its item behind them.
Mword about(Mword slot, Mword words)
{
  // The item has to start right behind the words the tag counts, so it overwrites whatever stood
  // at words and words + 1. With words = 1 it lies in words 1 and 2.
  utcb()[words] = Q7_ITEM_MAP;
  utcb()[words + 1] = q7_obj_fpage(slot << Q7_CAP_SEL_INDEX_SHIFT, Q7_FPAGE_RIGHTS_MASK);
  return invoke(Debugger, q7_msgtag(Proto_debugger, words, 1, 0));
}

Mword set_name(Mword slot, char const *name)
{
  utcb()[0] = Name_op;
  return about(slot, 1 + put_text(1, name));
}

Mword debug_id(Mword slot)
{
  utcb()[0] = Id_op;
  about(slot, 1);
  return utcb()[0];
}

void report_name(char const *what, Mword id)
{
  utcb()[0] = Get_name_op;
  utcb()[1] = id;
  // The id in word 1 picks the object whose name is wanted; the item is the own task whatever the
  // id.
  Mword const tag = about(Own_task, 2);
  char const *const name = reinterpret_cast<char const *>(utcb());
  Line().text("stand-in: kmon ").text(what).text(" tag=").hex(tag).text(" name=").text(name);
}

void check_console()
{
  static Mword const values[][2] = {
    { 1, 'A' }, { 1, ' ' }, { 3, 0xabc }, { 1, ' ' }, { 4, 0x123456 }, { 1, ' ' }, { 5, 0x12345 },
    { 1, ' ' }, { 6, 0xabcd }, { 1, ' ' }, { 7, 0x1ff }, { 1, ' ' }, { 8, 4000000000u }, { 1, ' ' },
    { 0x301, 'B' }, { 0x701, 'C' }, { 1, '\n' },
  };
  print("kmon print: ");
  // The reply tags are ORed together, so a bit set in a single reply shows in the one number
  // reported.
  Mword tags = 0;
  for (auto const &v : values)
    tags |= console(v[0], v[1]);
  Line().text("stand-in: kmon print tags=").hex(tags);
}

void check_names()
{
  // Both ids are taken before any naming and used again after the renaming, which shows that an id
  // still leads to the object's current name.
  Mword const task_id = debug_id(Own_task);
  Mword const thread_id = debug_id(Thread);
  Line().text("stand-in: kmon name tag=").hex(set_name(Own_task, "stand-in"))
        .text(" long name tag=").hex(set_name(Thread, "abcdefghijklmnopqrst"))
        .text(" ids differ=").dec(task_id != thread_id);
  report_name("task", task_id);
  report_name("thread", thread_id);
  set_name(Own_task, "renamed");
  report_name("renamed task", task_id);

  utcb()[0] = Id_at_op;
  utcb()[1] = 0;
  Mword const tag = about(Own_task, 2);
  Line().text("stand-in: kmon id at 0 tag=").hex(tag).text(" id=").hex(utcb()[0]);
}

void check_images()
{
  utcb()[0] = Image_op;
  utcb()[1] = 0x10000;
  Mword const task = about(Own_task, 2 + put_text(2, "stand-in"));
  // Words 0 and 1 are written again because the first reply came back in the same UTCB.
  utcb()[0] = Image_op;
  utcb()[1] = 0x10000;
  Mword const thread = about(Thread, 2 + put_text(2, "stand-in"));
  Line().text("stand-in: kmon image task tag=").hex(task).text(" thread tag=").hex(thread);
}

// The object records from skip on into size bytes at buf.
Mword records(Mword buf, Mword size, Mword skip, Mword words = 4)
{
  utcb()[0] = Records_op;
  utcb()[1] = buf;
  utcb()[2] = size;
  utcb()[3] = skip;
  // With words = 3 the item starts at word 3 and replaces skip, which makes the request one
  // argument short.
  return about(Own_task, words);
}

void check_records()
{
  static Mword buffer[3 * Record_words];
  for (Mword &w : buffer)
    w = Fill;
  // A record is 16 words, 64 bytes, so 100 bytes have room for one whole record but not for a
  // second, which would need 128.
  Mword const tag = records(reinterpret_cast<Mword>(buffer), 100, 0);
  Mword const written = utcb()[0], total = utcb()[1];
  // Looks at the first word of the second and of the third record only.
  bool const untouched = buffer[Record_words] == Fill && buffer[2 * Record_words] == Fill;
  Line().text("stand-in: kmon records tag=").hex(tag).text(" written=").dec(written)
        .text(" many=").dec(total > 2).text(" rest untouched=").dec(untouched)
        .text(" first kind=").dec(buffer[0] & 0x1f).text(" id high=").hex(buffer[1]);
  // Skipping total - 1 leaves one record, though the buffer offered has room for two; the next
  // request skips them all.
  Mword const last = records(reinterpret_cast<Mword>(buffer), 128, total - 1);
  Line().text("stand-in: kmon last record tag=").hex(last).text(" written=").dec(utcb()[0])
        .text(" following=").dec(utcb()[1]);
  Mword const past = records(reinterpret_cast<Mword>(buffer), 128, total);
  Line().text("stand-in: kmon records past the end tag=").hex(past).text(" written=").dec(utcb()[0])
        .text(" following=").dec(utcb()[1]);
  Line().text("stand-in: kmon records into the kernel tag=").hex(records(0xf0000000, 64, 0))
        .text(" unmapped tag=").hex(records(0x7f000000, 64, 0))
        .text(" short tag=").hex(records(reinterpret_cast<Mword>(buffer), 64, 0, 3));
}

// Log event op with word 1 arg and the name from word 2: its reply tag.
Mword log_event(Mword op, Mword arg, char const *name)
{
  utcb()[0] = op;
  utcb()[1] = arg;
  return about(Own_task, 2 + put_text(2, name));
}

void check_log_events()
{
  Mword const drq = log_event(Log_find_op, 0, "drq");
  Mword const drq_id = utcb()[0];
  Mword const none = log_event(Log_find_op, 0, "no such event");
  Mword const none_id = utcb()[0];
  // The ids were saved above because the request made within this statement replaces the UTCB
  // words.
  Line().text("stand-in: kmon log find tag=").hex(drq).text(" type=").dec(drq_id)
        .text(" none tag=").hex(none).text(" type=").hex(none_id)
        .text(" past tag=").hex(log_event(Log_find_op, 72, "drq"));
  utcb()[0] = Log_name_op;
  utcb()[1] = 0;
  Mword const name = about(Own_task, 2);
  char const *const text = reinterpret_cast<char const *>(utcb());
  // The reply holds two texts, the name from byte 0 and a second one from byte 15.
  Line().text("stand-in: kmon log name tag=").hex(name).text(" name=").text(text)
        .text(" tag=").text(text + 15);
  Mword const on = log_event(Log_switch_op, 1, "del");
  Mword const off = log_event(Log_switch_op, 0, "del");
  utcb()[0] = Log_name_op;
  utcb()[1] = 72;
  Mword const past = about(Own_task, 2);
  utcb()[0] = Log_switch_op;
  utcb()[1] = 1;
  // Only the opcode and the argument are counted, so the item stands where the event's name would
  // start.
  Line().text("stand-in: kmon log switch on=").hex(on).text(" off=").hex(off)
        .text(" name past=").hex(past).text(" no name=").hex(about(Own_task, 2));
}

void check_trace_records()
{
  utcb()[0] = Trace_text_op;
  utcb()[1] = 5;
  Mword const text = invoke(Debugger, q7_msgtag(Proto_debugger, 2 + put_text(2, "hello"), 0, 0));
  utcb()[0] = Trace_values_op;
  utcb()[1] = 1;
  utcb()[2] = 2;
  utcb()[3] = 3;
  // The length of "abc", whose text follows from word 5; the three words before it are the values.
  utcb()[4] = 3;
  Mword const values = invoke(Debugger, q7_msgtag(Proto_debugger, 5 + put_text(5, "abc"), 0, 0));
  utcb()[0] = Trace_bytes_op;
  utcb()[1] = 4;
  // In little-endian memory these are the bytes 1, 2, 3, 4, as many as word 1 says.
  utcb()[2] = 0x04030201;
  Mword const bytes = invoke(Debugger, q7_msgtag(Proto_debugger, 3, 0, 0));
  // The debugger stops the system, writes the records as a compressed dump
  // and lets it run on.
  utcb()[0] = Trace_dump_op;
  Mword const dump = invoke(Debugger, q7_msgtag(Proto_debugger, 1, 0, 0));
  utcb()[0] = Trace_clear_op;
  // Cleared only after the dump, which needs the records made above.
  Mword const clear = invoke(Debugger, q7_msgtag(Proto_debugger, 1, 0, 0));
  Line().text("stand-in: kmon trace text=").hex(text).text(" values=").hex(values)
        .text(" bytes=").hex(bytes).text(" dump=").hex(dump).text(" clear=").hex(clear);
}

// One malformed request: words is the count put in the tag, though only w0 and w1 are written. The
// label counts only without an item, since about() uses the debugger's own.
struct Bad_request
{
  char const *what;
  int label;
  Mword words;
  Mword w0, w1;
  Mword item_slot;  // 0: no item
};

// Some entries are valid opcodes cut short: 0x103 is Log_find_op without its argument and name,
// and 0x204 has 4 words where the well-formed request above has 5 before its text.
Bad_request const bad_requests[] = {
  { "console op alone", Proto_debugger, 1, 0x001, 0, 0 },
  { "group 3 op alone", Proto_debugger, 1, 0x301, 0, 0 },
  { "wrong label", Proto_log, 2, 0x001, 'x', 0 },
  { "console op 9", Proto_debugger, 2, 0x009, 0, 0 },
  { "group 4", Proto_debugger, 2, 0x400, 0, 0 },
  { "group 5 op 1", Proto_debugger, 1, 0x501, 0, 0 },
  { "object without item", Proto_debugger, 1, Id_op, 0, 0 },
  { "object in an empty slot", Proto_debugger, 1, Id_op, 0, Empty_slot },
  { "name of no object", Proto_debugger, 2, Get_name_op, 0xfffff, Own_task },
  { "image without a base", Proto_debugger, 1, Image_op, 0, Own_task },
  { "object op 3", Proto_debugger, 1, 0x103, 0, Own_task },
  { "trace text alone", Proto_debugger, 1, 0x201, 0, 0 },
  { "trace values short", Proto_debugger, 4, 0x204, 0, 0 },
};

void run_bad_requests()
{
  for (Bad_request const &r : bad_requests)
    {
      utcb()[0] = r.w0;
      utcb()[1] = r.w1;
      Mword const tag = r.item_slot
        ? about(r.item_slot, r.words)
        : invoke(Debugger, q7_msgtag(r.label, r.words, 0, 0));
      Line().text("stand-in: kmon bad ").text(r.what).text(" tag=").hex(tag);
    }

  // An item that is no capability: the IPC fails with "send overflow".
  utcb()[0] = Id_op;
  utcb()[1] = Q7_ITEM_MAP;
  utcb()[2] = q7_mem_fpage(0x10000, 12, Q7_FPAGE_RWX);
  // Zeroed first, so that an error reported below comes from this call and not from an earlier
  // one.
  utcb()[Error_word] = 0;
  Mword const tag = invoke(Debugger, q7_msgtag(Proto_debugger, 1, 1, 0));
  Line().text("stand-in: kmon bad memory item tag=").hex(tag).text(" error=").hex(utcb()[Error_word]);
}

}

void check_debugger_object()
{
  check_console();
  check_names();
  check_images();
  check_records();
  utcb()[0] = Kmem_op;
  Line().text("stand-in: kmon kmem tag=").hex(invoke(Debugger, q7_msgtag(Proto_debugger, 1, 0, 0)));
  check_log_events();
  check_trace_records();
  run_bad_requests();
}

}
