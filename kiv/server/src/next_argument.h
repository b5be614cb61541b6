#pragma once
// Splitting a program's argument string: white space separates, a pair
// of equal quotes (' or ") holds one argument, nothing escapes.

#include "text.h"

namespace Kiv {

struct Argument_split
{
  Text arg;
  Text rest;
};

// The first argument of s and what follows it; an empty argument ends the
// list (an unclosed quote gives an empty argument and rest).
Argument_split next_argument(Text s);

}
