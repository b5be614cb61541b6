#pragma once
// The GICv2 virtual interface control (GICH): the kernel saves and loads a
// guest's virtual CPU interface, puts virtual interrupts into the four list
// registers and takes them out again.

#include "kern/arm/gic_io.h"
#include "types/types.h"

// A guest's saved interface, inside its vCPU state page (so user-visible).
struct Vgic_state
{
  Unsigned32 hcr;          // GICH_HCR; bit 0 En: the interface is in use
  Unsigned32 vtr;          // GICH_VTR with the list-register field clamped to 3
  Unsigned32 vmcr;
  Unsigned32 misr;
  Unsigned32 eisr;         // list registers 0 to 3 only
  Unsigned32 elsr;         // the four low bits
  Unsigned32 lr[8];        // list registers 0 to 3 in the first four
  Unsigned32 apr[8];       // GICH_APR in the first word
  Unsigned32 kernel_mask;  // bit n: LR n holds a kernel-injected interrupt not yet completed
};

static_assert(__builtin_offsetof(Vgic_state, lr) == 0x18);
static_assert(__builtin_offsetof(Vgic_state, apr) == 0x38);
static_assert(__builtin_offsetof(Vgic_state, kernel_mask) == 0x58);

class Vgic final
{
public:
  // Offsets in the GICH page.
  enum Reg : Mword
  {
    Hcr = 0x000,    // hypervisor control
    Vtr = 0x004,    // VGIC type
    Vmcr = 0x008,   // virtual machine control
    Misr = 0x010,   // maintenance interrupt status
    Eisr0 = 0x020,  // end-of-interrupt status
    Elsr0 = 0x030,  // empty list-register status
    Apr = 0x0f0,    // active priorities
    Lr0 = 0x100,    // list registers 0 to 3, one word each
  };

  enum : Unsigned32
  {
    Hcr_en = 1u << 0,
    Misr_eoi = 1u << 0,
    Nr_lrs = 4,
    Lr_mask = (1u << Nr_lrs) - 1,
    Vtr_list_regs_mask = 0x3f,      // number of list registers minus one
    Vtr_list_regs_used = Nr_lrs - 1,
    Lr_eoi = 1u << 19,              // maintenance interrupt when the guest ends it
    Lr_pending = 1u << 28,
    Lr_active = 1u << 29,
    Lr_group1 = 1u << 30,
    Lr_vid_mask = 0x3ff,
    Lr_prio_shift = 23,
  };

  // gicv_phys: the board's virtual CPU interface, which guests map.
  Vgic(Gic_io *gich, Unsigned64 gicv_phys) : _gich(gich), _gicv_phys(gicv_phys) {}

  // Saves the live interface into s; 0 (nothing saved) while it is off.
  virtual int save(Vgic_state *s);
  // Turns the live interface off.
  virtual void disable();
  // Loads s into the interface when enable is set and s is in use, else
  // turns it off.
  virtual void load(Vgic_state const *s, bool enable);
  // save, then off; returns what save returned.
  virtual int save_and_disable(Vgic_state *s);
  // The first disable after creation.
  virtual void disable_at_creation() { disable(); }
  // Puts virtual-interrupt word w into the lowest free list register (of
  // the hardware when live, of s otherwise); n + 1 for register n, 0 when
  // all four are in use.
  virtual int inject(Vgic_state *s, Unsigned32 w, bool live);
  // Takes list register n out unless it is active (1; with force the
  // kernel forgets it); 0 when it was taken out.
  virtual int retract(Vgic_state *s, unsigned n, bool live, bool force);
  // Frees the kernel's list registers the guest has ended, their bits in
  // *eoied; 1 when no maintenance interrupt remains pending.
  virtual int clear_eoied(Vgic_state *s, Unsigned32 *eoied);
  virtual unsigned version() const { return 2; }
  virtual Unsigned64 gicv_phys() const { return _gicv_phys; }
  // Sets up the saved state of a new extended vCPU, its four list registers
  // empty; panics when the GIC has fewer than four.
  virtual void init_state(Vgic_state *s);

  // The list-register value for virtual-interrupt word w.
  static Unsigned32 lr_value(Unsigned32 w);

  // Boot: creates the interface when the primary chip is a GICv2 (or older).
  static void create();

private:
  Unsigned32 read(Reg r) const { return _gich->read32(r); }
  void write(Reg r, Unsigned32 v) { _gich->write32(r, v); }
  Reg lr(unsigned n) const { return Reg(Lr0 + 4 * n); }
  void write_off();

  Gic_io *_gich;
  Unsigned64 _gicv_phys;
};

// The interface, null when the GIC has none the kernel can drive.
extern Vgic *vgic;
