#pragma once
// The host stand-in for the runtime's back-ends: under qemu-arm the test
// program's system calls go through our dispatch and then to the host's
// Linux, and the back-ends count what reached them.

struct Host_backend_calls
{
  unsigned brk;
  unsigned map;
  unsigned unmap;
  unsigned log_writes;
};

extern "C" {
// Calls of each back-end so far.
Host_backend_calls host_backend_calls();
// The last bytes the log back-end took (at most the capture's size), ended by
// a NUL; cleared by host_log_clear.
char const *host_log_text();
void host_log_clear();
}
