/*
 * GoogleTest can stream its results to a host and port it looks up with
 * getaddrinfo. The test binaries are linked statically (qemu-arm runs them
 * without a target root), and glibc's resolver in a static binary needs
 * glibc's shared libraries at run time, which the linker notes on every
 * link. The tests never stream their results: this resolver refuses every
 * name, and the static link takes it instead of glibc's.
 */
#include <netdb.h>

int getaddrinfo(char const *restrict node, char const *restrict service,
                struct addrinfo const *restrict hints, struct addrinfo **restrict res)
{
  (void)node;
  (void)service;
  (void)hints;
  *res = 0;
  return EAI_FAIL;
}

void freeaddrinfo(struct addrinfo *res)
{
  (void)res;
}
