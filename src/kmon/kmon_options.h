#pragma once
// The options command "J": screen size, prompt colour, output to the
// direct console, and blocking console input.

void kmon_init_options();
