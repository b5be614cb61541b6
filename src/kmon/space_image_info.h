#pragma once
// The images a task runs, as the programs report them through the debugger
// object: records of a base address and a name of 16 bytes, hung on the
// task, newest first. A task keeps at most Images_max of them, so that a
// program cannot fill kernel memory with them.

#include "kmon/kobject_handler.h"

class Kmon_space_image_info : public Kmon_kobject_handler
{
public:
  enum : Mword
  {
    Op_add_image = 7,
    Images_max = 16,
  };

  // The typed handler of task_type objects.
  explicit Kmon_space_image_info(Kobject_type_desc const *task_type) : Kmon_kobject_handler(task_type) {}

  // Add image (word 1 the base, the name from word 2 on): 0; -22 with
  // fewer than two words, -12 without memory or room for the record.
  bool invoke(Kobject *o, Mword *reply_tag, Kmon_request const &r) override;

  struct Image
  {
    Mword base;
    char const *name;  // 16 bytes, not terminated when 16 long
  };
  // The task's image record after the one *cursor names (null: the
  // newest), in *image; false when there is none.
  static bool next_image(Kobject_dbg *task, void const **cursor, Image *image);

  // The cache of the records, once Kmem_alloc exists.
  static void init_slab();
};
