#pragma once
// What the IRQ-object tests share: a quota, the slab, and a chip that
// records what the objects ask of their pin.

#include <string>

#include "kern/irq_chip.h"
#include "kern/irq_object.h"
#include "kern/ram_quota.h"
#include "kern/reap_list.h"

class Irq_quota final : public Ram_quota
{
public:
  Irq_quota() : Ram_quota(nullptr, 1 << 20) {}
};

// A request to an IRQ object and the reply tag it must get.
struct Irq_request_case
{
  char const *name;
  Signed32 label;
  Mword words;
  Mword op;         // word 0
  Unsigned8 rights;
  Mword expected;
};

// Builds the IRQ-object slab and the lock helping once per test program.
void irq_slab_once();

// A hardware chip stand-in: every call on the pin is appended to calls
// ("mask", "unmask", "ack", "mask_and_ack").
class Recording_chip final : public Irq_chip_soft
{
public:
  void mask(Mword) override { calls += "mask "; }
  void unmask(Mword) override { calls += "unmask "; }
  void ack(Mword) override { calls += "ack "; }
  void mask_and_ack(Mword) override { calls += "mask_and_ack "; }
  // Binds irq to pin 7 of this chip, masked, with the chip's mode.
  void bind(Irq_base *irq, bool edge);

  std::string calls;
};

// The deletion as the reap list runs it: true when put let the object go
// (it is deleted then).
template<typename T>
bool delete_object(T *o)
{
  Reap_list reap;
  o->initiate_deletion(&reap);
  o->destroy(&reap);
  if (!o->put())
    return false;
  delete o;
  return true;
}
