#pragma once
// The debugger's settings: command mode, screen size, prompt colour and
// output to the direct console. They last for the life of the kernel.

#include "types/types.h"

struct Kmon_settings
{
  enum : unsigned
  {
    Min_width = 80, Max_width = 599,     // 80, the start value, is accepted too
    Min_height = 25, Max_height = 99,
    Color_size = 32,
    Separator_length = 71,
  };

  unsigned width = 80;
  unsigned height = 25;
  char prompt_color[Color_size] = "\033[32m";
  bool direct_output = true;

  // Takes a width or height inside the accepted ranges; false (and no
  // change) for one outside.
  bool set_width(int w);
  bool set_height(int h);
};

extern Kmon_settings kmon_settings;

// The separator line of the entry banner.
extern char const kmon_separator[];

// Sets the prompt colour for one of the letters nrgybmcw (upper case:
// bold); false, and no change, for any other.
bool dbg_set_prompt_color(int letter);
