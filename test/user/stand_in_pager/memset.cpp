// The stand-in programs link no library: the compiler clears buffers
// through memset.

extern "C" void *memset(void *dst, int c, unsigned long n)
{
  auto d = static_cast<unsigned char volatile *>(dst);
  while (n--)
    *d++ = static_cast<unsigned char>(c);
  return dst;
}
