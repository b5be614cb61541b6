// Host tests have no GIC: no virtual CPU interface either, unless a test
// installs a stand-in.

#include "kern/arm/vgic.h"

Vgic *vgic;
