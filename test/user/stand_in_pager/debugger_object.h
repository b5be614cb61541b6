#pragma once
// The stand-in root pager's checks of the debugger object at its initial
// slot 10: printing on the kernel console, names given and read back by
// debug id, image records, the kernel memory statistics, and the error
// reply of every malformed request.

namespace Stand_in {

void check_debugger_object();

}
