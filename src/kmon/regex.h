#pragma once
// A small backtracking regular-expression engine for the debugger's list
// filters and searches. An expression compiles into a tree on the
// debugger's heap: alternatives of sequences of pieces, each piece an atom
// with a repetition range. Matching tries the alternatives in order and
// takes repetitions greedily, each repetition matched on its own, then backs
// off one at a time; the first offset that matches wins, with the first
// length found (not the longest).
//
// The debugger runs on a 4-KiB stack with the system stopped, so the match
// is bounded: repetitions of single-character atoms are counted in a loop,
// the nesting of the backtracking is capped and so are its steps; a match
// that needs more fails. Compiling caps the nesting of groups the same way.

#include "types/types.h"

struct Regex_seq;
struct Regex_alts
{
  Regex_seq *seqs;
  Unsigned16 count;
};

struct Regex_pair
{
  Signed32 start;
  Signed32 end;
};

struct Regex
{
  Regex_alts top;
  Regex_pair *pairs;  // the match's offsets: the whole match, then the groups
  Unsigned16 groups;
  Unsigned8 flags;
};

enum Regex_compile_flags : unsigned
{
  Regex_fold_case = 2,
  Regex_own_offsets = 4,  // the offsets stay in Regex::pairs, nothing is copied
  Regex_newline = 8,      // "." and sets never match a line feed
};

enum Regex_match_flags : unsigned
{
  Regex_not_bol = 1,  // "^" matches nowhere
  Regex_not_eol = 2,  // "$" does not match at the text's end
};

enum : unsigned
{
  Regex_max_nesting = 8,      // of groups in the pattern
  Regex_max_groups = 16,
  // Of the backtracking, groups and repetitions alike: some 130 bytes of
  // stack each.
  Regex_max_depth = 10,
  Regex_max_steps = 65536,    // pieces tried in one regex_match
};

// 0 when the whole text parsed, -1 when it does not (or the heap ran out).
// Bit 0 of flags means nothing.
int regex_compile(Regex *r, char const *text, unsigned flags);
// The offset of the match in pairs[0] and the groups' in pairs 1 to n - 1
// (-1 for a group that did not take part); returns the match's start or -1.
int regex_match(Regex *r, char const *text, unsigned n, Regex_pair *pairs, unsigned flags);
void regex_free(Regex *r);

// The compiled filter of a list view.
class Kmon_regex final
{
public:
  // Compiles text, replacing the expression before; an empty or null text
  // leaves everything as it was. 1 on success, 0 when text does not compile.
  int compile(char const *text);
  // 1 with the match's bounds in text when the expression is valid and
  // matches, else 0.
  int match(char const *text, char const **start = nullptr, char const **end = nullptr);
  void clear();
  bool valid() const { return _valid; }

private:
  Regex _expr = {};
  Signed32 _start = 0;
  Signed32 _end = 0;
  Unsigned8 _valid = 0;
};
