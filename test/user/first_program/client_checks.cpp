// The root task's protocols as the first program's client.

#include <cstdio>

#include "checks.h"

namespace First {

void check_clients(Vorq::Env const *)
{}

}
