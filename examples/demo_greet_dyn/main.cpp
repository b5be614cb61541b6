// The dynamically linked example: a greeting once a second, for ever.

#include <stdio.h>
#include <unistd.h>

int main()
{
  for (;;)
    {
      puts("Hi World! (shared)");
      sleep(1);
    }
}
