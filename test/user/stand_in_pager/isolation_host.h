#pragma once
// The stand-in root pager's part in the isolation suite.

namespace Stand_in {

// Makes objects and a secret page of its own, then serves the root task:
// its pages within its image, its other faults skipped, its questions
// answered. Never returns: the root task ends the run.
[[noreturn]] void host_isolation();

}
