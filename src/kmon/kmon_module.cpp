// Categories, modules and the lookup of a typed command.

#include "kmon/kmon_module.h"

#include <string.h>

#include "kmon/kmon_input.h"

Kmon_category *Kmon_category::_first;
Kmon_module *Kmon_module::_first;

Kmon_category::Kmon_category(char const *name, char const *description, unsigned order)
: _name(name), _description(description), _order(order)
{
  Kmon_category **link = &_first;
  while (*link && (*link)->_order < order)
    link = &(*link)->_next;
  _next = *link;
  *link = this;
}

Kmon_category *Kmon_category::find(char const *name, bool use_default)
{
  // The modules name their categories with the same literals the
  // categories were made with, which the linker keeps once: comparing
  // addresses first keeps the boot's many lookups short.
  for (Kmon_category *c = _first; c; c = c->_next)
    if (c->_name == name)
      return c;
  for (Kmon_category *c = _first; c; c = c->_next)
    if (!strcmp(c->_name, name))
      return c;
  return use_default ? find("MISC", false) : nullptr;
}

Kmon_module::Kmon_module(char const *category)
: _category(Kmon_category::find(category, true))
{
  _next = _first;
  if (_next)
    _next->_pprev = &_next;
  _first = this;
  _pprev = &_first;
}

Kmon_module::~Kmon_module()
{
  *_pprev = _next;
  if (_next)
    _next->_pprev = _pprev;
}

Kmon_module::Cmd const *Kmon_module::find_cmd(char const *input, bool short_mode, bool exact) const
{
  Cmd const *c = cmds();
  for (int i = 0; i < num_cmds(); ++i)
    if (dbg_name_match(short_mode ? c[i].key : c[i].name, input, short_mode || exact))
      return &c[i];
  return nullptr;
}

bool dbg_name_match(char const *name, char const *input, bool exact)
{
  if (!name || !input || !*name)
    return false;
  // Blanks inside a name ("Kmon options") are compared like letters.
  while (*name && *input && *name == *input)
    ++name, ++input;
  if (!*name)
    return !*input || *input == ' ';
  return !exact && !*input;
}

Kmon_found_cmd dbg_find_command(char const *input)
{
  for (Kmon_module *m = Kmon_module::first(); m; m = m->next())
    if (Kmon_module::Cmd const *c = m->find_cmd(input, dbg_short_mode, true))
      return { m, c };
  return { nullptr, nullptr };
}
