// Matching of the word that re-enables blocked console input.

#include "kern/input_activation.h"

namespace {
char const word[] = "input";
unsigned const word_len = sizeof(word) - 1;
}

bool Input_activation::feed(int c)
{
  if (c != word[_index])
    {
      _index = 0;
      return false;
    }
  if (++_index < word_len)
    return false;
  _index = 0;
  return true;
}
