// A program only to be read: code in one loadable segment, data in
// another, symbols, and with -g line information.

int counter = 3;

__attribute__((noinline)) int crash_here(int x)
{
  return x * counter;
}

void _start(void)
{
  counter = crash_here(counter);
  for (;;)
    ;
}
