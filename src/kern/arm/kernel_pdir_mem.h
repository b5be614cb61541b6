#pragma once
// Table pages of the kernel page directory: the boot tables in the image,
// later ones from the kernel allocator.

#include "kern/arm/kernel_pdir.h"

class Kernel_pdir_mem : public Kernel_pdir::Mem
{
public:
  Unsigned64 *table_virt(Address phys) override;
  Unsigned64 *alloc_table(Address *phys) override;

private:
  // Tables of the I/O window and other kernel uses are not charged; those
  // of fresh kernel pages are (see Charged_pdir_mem).
  virtual bool charge() { return true; }
  virtual void uncharge() {}

};

// Charges every table it creates to the root quota.
class Charged_pdir_mem final : public Kernel_pdir_mem
{
private:
  bool charge() override;
  void uncharge() override;
};

void kernel_pdir_init();
