#pragma once
// The stand-in root pager as the root task's pager.

namespace Stand_in {

// Serves page faults for ever: each faulting page is mapped from the root
// pager's own one-to-one memory to the same address. The run ends when the
// root task ends it.
[[noreturn]] void serve_page_faults();

}
