// The smallest program with what every user program carries: the C++ run
// time with one exception thrown and caught, and a line of output. make
// bench reports its size and its instructions from the entry to main.

#include <stdio.h>

int main()
{
  try {
    throw 1;
  } catch (int) {
    puts("bench program");
  }
  return 0;
}
