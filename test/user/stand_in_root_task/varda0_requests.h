#pragma once
// The stand-in root task's requests to the real root pager.

namespace Stand_in {

void varda0_requests();
// The instructions from a page fault to its return, varda0 serving it.
void varda0_fault_bench();

}
