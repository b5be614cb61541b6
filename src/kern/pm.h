#pragma once
// Power management: objects that want to hear about suspend and resume of
// the boot CPU.

#include "types/types.h"

class Pm_object
{
public:
  // The CPU that suspends and resumes the machine.
  enum : unsigned { Boot_cpu = 0 };

  virtual void pm_on_suspend(unsigned cpu) = 0;
  virtual void pm_on_resume(unsigned cpu) = 0;
  virtual ~Pm_object() = default;

  // Appends this object to the boot CPU's list; a second call is a bug.
  void register_pm();

  // The first object of the list, and the one after this one.
  static Pm_object *first() { return _first; }
  Pm_object *next() const { return _next; }

private:
  Pm_object *_next = nullptr;
  Pm_object *_prev = nullptr;
  static Pm_object *_first;
  static Pm_object *_last;
};
