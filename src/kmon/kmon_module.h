#pragma once
// The debugger's commands: every command belongs to a module, a static
// object with an array of command records and one action; categories
// group the modules for the help screen. Both lists are built while the
// kernel boots and never change afterwards.

#include "types/types.h"

class Kmon_category
{
public:
  // Inserts the category into the list, sorted by order; equal orders
  // keep the most recent first.
  Kmon_category(char const *name, char const *description, unsigned order);

  // The category named name exactly; "MISC" (or null without use_default)
  // when none is.
  static Kmon_category *find(char const *name, bool use_default);
  static Kmon_category *first() { return _first; }
  // Forgets every category (host tests build their own).
  static void forget_all() { _first = nullptr; }

  Kmon_category *next() const { return _next; }
  char const *name() const { return _name; }
  char const *description() const { return _description; }
  unsigned order() const { return _order; }

private:
  Kmon_category *_next = nullptr;
  char const *_name;
  char const *_description;
  unsigned _order;
  static Kmon_category *_first;
};

class Kmon_module
{
public:
  // What an action tells the command loop.
  enum Action_code : int
  {
    Stay = 0,             // done; read the next command
    Leave = 1,            // leave the debugger, the CPUs run on
    Completed = 2,        // done; the parser hands 2 to its caller
    Error = 3,            // aborted
    Reparse = 4,          // parse the format the action left, forget the pushed key
    Reparse_keep_key = 5, // the same, keeping the pushed key
  };

  // One command: six words of initialised data.
  struct Cmd
  {
    unsigned id;          // what the action is called with
    char const *key;      // short-mode key(s); null or empty: long mode only
    char const *name;     // long-mode word; null: short mode only
    char const *fmt;      // argument format; empty: no arguments
    char const *help;     // "usage\tdescription" lines; null: hidden
    void *args;           // where the parser stores the arguments
  };

  explicit Kmon_module(char const *category);
  virtual ~Kmon_module();
  Kmon_module(Kmon_module const &) = delete;
  Kmon_module &operator=(Kmon_module const &) = delete;

  // Runs command id; args and fmt are the parser's working pointers, which
  // the action may point at a new buffer and format (Reparse), next_key
  // the pushed-back key slot.
  virtual Action_code action(int id, void **args, char const **fmt, int *next_key) = 0;
  virtual int num_cmds() const = 0;
  virtual Cmd const *cmds() const = 0;

  // The first command of this module that input names: the short key in
  // short mode (always exact), else the long name.
  Cmd const *find_cmd(char const *input, bool short_mode, bool exact) const;

  static Kmon_module *first() { return _first; }
  Kmon_module *next() const { return _next; }
  Kmon_category const *category() const { return _category; }

private:
  Kmon_module *_next = nullptr;
  Kmon_module **_pprev = nullptr;
  Kmon_category *_category;
  static Kmon_module *_first;
};

// Whether input's first word is name (or, without exact, a prefix of it
// that ends the input). A name may hold blanks: they must be typed.
bool dbg_name_match(char const *name, char const *input, bool exact);

struct Kmon_found_cmd
{
  Kmon_module *module;
  Kmon_module::Cmd const *cmd;
};

// The first module and command, in list order, that input names exactly
// in the current command mode; both null when none does.
Kmon_found_cmd dbg_find_command(char const *input);
