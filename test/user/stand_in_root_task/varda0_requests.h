#pragma once
// The stand-in root task's requests to the real root pager.

namespace Stand_in {

void varda0_requests();

}
