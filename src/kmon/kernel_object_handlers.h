#pragma once
// The typed view handlers of the kernel's tasks, factories, IPC gates and
// IRQ objects: what they add to an object's line and record, and where
// Tab in the object list leads from them.

#include "kmon/space_image_info.h"

class Kmon_task_handler final : public Kmon_space_image_info
{
public:
  Kmon_task_handler();
  // " {KERNEL}" for the kernel's task, then " R=" with the reference count.
  void short_text(Strbuf *b, Kobject *o, bool dense) override;
  bool object_info(Kmon_object_record *r, Kobject *o) override;
  // The space view: UTCB areas, memory use and images; opened from the
  // list (level 1) it waits for a key.
  int show(Kobject *o, int level) override;
};

class Kmon_factory_handler final : public Kmon_kobject_handler
{
public:
  Kmon_factory_handler();
  // " c=" the quota's used bytes, " l=" its limit.
  void short_text(Strbuf *b, Kobject *o, bool dense) override;
  bool object_info(Kmon_object_record *r, Kobject *o) override;
  int show(Kobject *, int) override { return 1; }
};

class Kmon_gate_handler final : public Kmon_kobject_handler
{
public:
  Kmon_gate_handler();
  // " L=" the label (bright when it carries rights bits), " D=" the bound
  // thread's debug id.
  void short_text(Strbuf *b, Kobject *o, bool dense) override;
  bool object_info(Kmon_object_record *r, Kobject *o) override;
  int show(Kobject *, int) override { return 1; }
  // The bound thread.
  Kobject *follow_link(Kobject *o) override;
};

class Kmon_irq_handler final : public Kmon_kobject_handler
{
public:
  Kmon_irq_handler();
  // " I=" pin, chip and " F=" flags, then the sender's label, thread and
  // queued bit or the semaphore's count.
  void short_text(Strbuf *b, Kobject *o, bool dense) override;
  bool object_info(Kmon_object_record *r, Kobject *o) override;
  int show(Kobject *, int) override { return 1; }
  // A sender's thread.
  Kobject *follow_link(Kobject *o) override;
};
