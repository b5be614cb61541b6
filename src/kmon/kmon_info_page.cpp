// The list of information pages.

#include "kmon/kmon_info.h"

#include <stdio.h>

// Null before any constructor runs, so the first page finds an empty list.
Kmon_info_page *Kmon_info_page::_first;

namespace {

// The sort key: letters without regard to case, lower case first.
unsigned key(char c)
{
  unsigned const lower = static_cast<unsigned char>(c | 0x20);
  bool const is_letter = lower >= 'a' && lower <= 'z';
  // Doubling leaves room for the case bit: 'c' gives 198, 'C' 199 and 'd' 200.
  return is_letter ? lower * 2 + !(c & 0x20) : static_cast<unsigned char>(c) * 2u;
}

}

Kmon_info_page::Kmon_info_page(char letter, char const *description)
: _letter(letter), _description(description)
{
  // Walks the links rather than the pages, so inserting at the head needs no special case. A page
  // with an equal key goes in front of the older one and is found first.
  Kmon_info_page **link = &_first;
  while (*link && key((*link)->_letter) < key(letter))
    link = &(*link)->_next;
  _next = *link;
  *link = this;
}

Kmon_info_page *kmon_info_page(char letter)
{
  for (Kmon_info_page *p = Kmon_info_page::first(); p; p = p->next())
    if (p->letter() == letter)
      return p;
  return nullptr;
}

void kmon_show_info(char letter)
{
  putchar('\n');
  if (Kmon_info_page *p = kmon_info_page(letter))
    p->show();
  else
    for (Kmon_info_page *p = Kmon_info_page::first(); p; p = p->next())
      printf("  k%c   %s\n", p->letter(), p->description());
  putchar('\n');
}
