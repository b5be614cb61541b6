#pragma once
// Recognises the word "input" typed while console input is blocked. The
// progress is one index shared by all consoles.

class Input_activation final
{
public:
  // Compares c with the next letter of the word. A mismatch starts over and
  // c is not compared again. Returns true when the word is complete (the
  // match then starts over).
  bool feed(int c);

private:
  unsigned _index = 0;
};
