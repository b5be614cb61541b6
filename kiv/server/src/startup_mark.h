#pragma once

namespace Kiv {

// The start-up is done and the first wait comes next: the benchmark build
// reports the instructions since the entry's mark; the others do nothing.
void startup_done();

}
