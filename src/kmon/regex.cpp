/*
 * Compiles a pattern into a tree and searches text with it. Parser builds the tree by recursive
 * descent, and regex_compile() adds an array for the offsets. Matcher then walks the tree from
 * each start offset in turn: alternatives() picks a branch, sequence() steps through its pieces,
 * repeat() handles counts, and a chain of Cont records on the stack says what must still match
 * afterwards. Offsets gather in the Regex itself, so a further match on it overwrites the earlier
 * result. Kmon_regex wraps one such expression for its callers.
 */
#include "kmon/regex.h"

#include <string.h>

#include "kmon/simple_heap.h"

// A node owns its set and its alternatives; free_piece() releases both. Copies made by append()
// are shallow, so after a successful append only the array's copy may be freed.
struct Regex_piece
{
  enum Kind : Unsigned8
  {
    Literal,
    Any,
    Set,
    Line_start,
    Line_end,
    Word_start,
    Word_end,
    Group,
  };

  Kind kind;
  Unsigned8 min;
  Unsigned8 max;
  Unsigned8 ch;       // of a literal
  Unsigned16 group;   // number of a group
  Unsigned8 *set;     // 256 bits
  Regex_alts alts;    // of a group; none for "()"
};

struct Regex_seq
{
  Regex_piece *pieces;
  Unsigned16 count;
};

namespace {

// Count_max is the largest count that fits the 8-bit min and max. It also serves as the upper
// limit of "*", "+" and "{n,}", so one such piece takes at most 255 repetitions.
enum : unsigned
{
  Set_bytes = 256 / 8,
  Count_max = 255,
  Extra_pairs = 3,  // beside the groups: the whole match and room to spare
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
Unsigned8 lower(Unsigned8 c) { return c >= 'A' && c <= 'Z' ? Unsigned8(c + ('a' - 'A')) : c; }

// Appends one element to an array on the debugger's heap.
template<typename T>
bool append(T *&array, Unsigned16 &count, T const &e)
{
  // The array grows by one element per call. On failure array and count keep their values and e
  // still belongs to the caller, which has to free it.
  T *const n = static_cast<T *>(simple_realloc(array, (count + 1u) * sizeof(T)));
  if (!n)
    return false;
  array = n;
  array[count++] = e;
  return true;
}

void free_alts(Regex_alts &a);

void free_piece(Regex_piece &p)
{
  simple_free(p.set);
  free_alts(p.alts);
}

void free_seq(Regex_seq &s)
{
  for (unsigned i = 0; i < s.count; ++i)
    free_piece(s.pieces[i]);
  simple_free(s.pieces);
  s = {};
}

// Recurses through free_seq() and free_piece() into nested groups. Resetting a to empty lets the
// callers on an error path free the same node again without releasing anything twice.
void free_alts(Regex_alts &a)
{
  for (unsigned i = 0; i < a.count; ++i)
    free_seq(a.seqs[i]);
  simple_free(a.seqs);
  a = {};
}

// Recursive descent, one level per group; any failure leaves nothing
// allocated in the part that failed.
class Parser final
{
public:
  Parser(char const *text, unsigned flags) : _p(text), _fold(flags & Regex_fold_case) {}

  bool alternatives(Regex_alts &a, unsigned nesting);
  bool at_end() const { return !*_p; }
  unsigned groups() const { return _groups; }

private:
  bool sequence(Regex_seq &s, unsigned nesting);
  bool atom(Regex_piece &p, unsigned nesting);
  bool group(Regex_piece &p, unsigned nesting);
  bool set(Regex_piece &p);
  bool repetition(Regex_piece &p);
  bool count(unsigned *n);
  Unsigned8 fold(char c) const { return _fold ? lower(Unsigned8(c)) : Unsigned8(c); }

  char const *_p;
  bool _fold;
  unsigned _groups = 0;
};

// Stops at the end of the text or at a ")" and leaves that character to the caller. Nothing at
// all, as in "()", gives a count of 0, while an empty branch, as in "a|", becomes a sequence
// without pieces; both match the empty string.
bool Parser::alternatives(Regex_alts &a, unsigned nesting)
{
  a = {};
  if (!*_p || *_p == ')')
    return true;
  for (;;)
    {
      Regex_seq s = {};
      if (!sequence(s, nesting) || !append(a.seqs, a.count, s))
        {
          free_seq(s);
          free_alts(a);
          return false;
        }
      if (*_p != '|')
        return true;
      ++_p;
    }
}

bool Parser::sequence(Regex_seq &s, unsigned nesting)
{
  while (*_p && *_p != ')' && *_p != '|')
    {
      Regex_piece p = {};
      // The order matters: the atom is read first, then its count, and only then is the piece
      // handed to the sequence. If any step fails, p is still owned here and is freed here.
      if (!atom(p, nesting) || !repetition(p) || !append(s.pieces, s.count, p))
        {
          free_piece(p);
          return false;
        }
    }
  return true;
}

// Consumes at least one character; sequence() has made sure that there is one. Characters without
// a case of their own are literals, so a "*" with no atom before it, as in "*a", matches a star.
bool Parser::atom(Regex_piece &p, unsigned nesting)
{
  char const c = *_p++;
  switch (c)
    {
    case '(':
      return group(p, nesting);
    case '[':
      return set(p);
    case '.':
      p.kind = Regex_piece::Any;
      return true;
    case '^':
      p.kind = Regex_piece::Line_start;
      return true;
    case '$':
      p.kind = Regex_piece::Line_end;
      return true;
    // A backslash makes the next character literal, so "\n" matches the letter n; only "\<" and
    // "\>" are special. At the end of the pattern it is an error.
    case '\\':
      if (!*_p)
        return false;
      if (*_p == '<' || *_p == '>')
        {
          p.kind = *_p++ == '<' ? Regex_piece::Word_start : Regex_piece::Word_end;
          return true;
        }
      p.kind = Regex_piece::Literal;
      p.ch = fold(*_p++);
      return true;
    default:
      p.kind = Regex_piece::Literal;
      p.ch = fold(c);
      return true;
    }
}

bool Parser::group(Regex_piece &p, unsigned nesting)
{
  if (nesting >= Regex_max_nesting || _groups >= Regex_max_groups)
    return false;
  p.kind = Regex_piece::Group;
  // Numbered at the opening parenthesis, before the contents are parsed: in "((a)b)" the outer
  // group is 1 and the inner one 2.
  p.group = Unsigned16(++_groups);
  if (!alternatives(p.alts, nesting + 1))
    return false;
  if (*_p != ')')
    {
      free_alts(p.alts);
      return false;
    }
  ++_p;
  return true;
}

// One bit per character code: "a" is 97, so it sets bit 1 of byte 12. A backslash has no special
// meaning in here.
bool Parser::set(Regex_piece &p)
{
  p.kind = Regex_piece::Set;
  p.set = static_cast<Unsigned8 *>(simple_malloc(Set_bytes));
  if (!p.set)
    return false;
  bool const complement = *_p == '^';
  if (complement)
    ++_p;
  for (unsigned members = 0;; ++members)
    {
      char const c = *_p;
      if (!c)
        return false;  // the piece's set goes with it
      // A "]" in first place is a member, so "[]a]" holds "]" and "a".
      if (c == ']' && members)
        break;
      unsigned lo = fold(c), hi = lo;
      // A "-" just before the closing bracket is a plain member, as in "[a-]". A reversed range
      // such as "[z-a]" adds nothing, as the loop below does not run.
      if (_p[1] == '-' && _p[2] && _p[2] != ']')
        {
          hi = fold(_p[2]);
          _p += 3;
        }
      else
        ++_p;
      for (unsigned x = lo; x <= hi; ++x)
        p.set[x / 8] |= Unsigned8(1u << (x % 8));
    }
  ++_p;
  // Inverting also sets the bit of the terminator; single() tests for the end of the text
  // separately so that it is not matched.
  if (complement)
    for (unsigned i = 0; i < Set_bytes; ++i)
      p.set[i] = Unsigned8(~p.set[i]);
  return true;
}

bool Parser::count(unsigned *n)
{
  *n = 0;
  if (!is_digit(*_p))
    return false;
  while (is_digit(*_p))
    {
      *n = *n * 10 + unsigned(*_p++ - '0');
      // Checked after each digit, so the value cannot exceed 255 * 10 + 9 = 2559 and a long run of
      // digits cannot overflow it.
      if (*n > Count_max)
        return false;
    }
  return true;
}

// Reads at most one count after an atom; without one the piece matches exactly once. "{3}" gives 3
// to 3, "{2,5}" gives 2 to 5, "{2,}" gives 2 to 255, and "{5,2}" fails.
bool Parser::repetition(Regex_piece &p)
{
  unsigned min = 1, max = 1;
  switch (*_p)
    {
    case '*':
      min = 0, max = Count_max;
      ++_p;
      break;
    case '+':
      max = Count_max;
      ++_p;
      break;
    case '?':
      min = 0;
      ++_p;
      break;
    case '{':
      if (!is_digit(_p[1]))
        break;  // a plain "{", the next atom
      ++_p;
      if (!count(&min))
        return false;
      max = min;
      if (*_p == ',')
        {
          ++_p;
          max = Count_max;
          if (is_digit(*_p) && (!count(&max) || max < min))
            return false;
        }
      if (*_p != '}')
        return false;
      ++_p;
      break;
    default:
      break;
    }
  p.min = Unsigned8(min);
  p.max = Unsigned8(max);
  return true;
}

// What is left to match after a node: the rest of a sequence, then what
// follows that; a group on the way is recorded as it closes. A null seq
// ends the match there.
struct Cont
{
  Regex_seq const *seq;
  unsigned next;
  Cont const *up;
  Signed32 group;
  Signed32 group_start;
};

class Matcher final
{
public:
  Matcher(char const *text, Regex_pair *pairs, unsigned cflags)
  : _text(text), _pairs(pairs), _newline(cflags & Regex_newline), _fold(cflags & Regex_fold_case)
  {}

  // The end of the match of alts at pos followed by cont, or -1.
  int alternatives(Regex_alts const &alts, int pos, Cont const *cont);
  bool exhausted() const { return _steps > Regex_max_steps; }
  void set_match_flags(unsigned f) { _mflags = f; }

private:
  int sequence(Regex_seq const *seq, unsigned i, int pos, Cont const *cont);
  int repeat(Regex_seq const *seq, unsigned i, int pos, Cont const *cont);
  int resume(Cont const *c, int pos);
  int group_alone(Regex_piece const &p, int pos);
  // One repetition of a group from pos, k times; the position reached.
  int group_repeated(Regex_piece const &p, int pos, unsigned k);
  // A piece other than a group once at pos: the position after it or -1.
  int single(Regex_piece const &p, int pos) const;
  // Relies on the order of the enumerators: the four position tests must stay together from
  // Line_start to Word_end.
  static bool zero_width(Regex_piece const &p)
  {
    return p.kind >= Regex_piece::Line_start && p.kind <= Regex_piece::Word_end;
  }

  char const *_text;
  Regex_pair *_pairs;
  bool _newline;
  bool _fold;
  unsigned _mflags = 0;
  unsigned _steps = 0;
  unsigned _depth = 0;
};

// Character pieces move on by exactly one, which repeat() depends on, and position tests return
// pos unchanged. The terminator is never consumed, so pos cannot run past the end of the text.
int Matcher::single(Regex_piece const &p, int pos) const
{
  Unsigned8 const c = Unsigned8(_text[pos]);
  Unsigned8 const prev = pos ? Unsigned8(_text[pos - 1]) : 0;
  switch (p.kind)
    {
    case Regex_piece::Literal:
      return c && (_fold ? lower(c) : c) == p.ch ? pos + 1 : -1;
    case Regex_piece::Any:
      return c && !(_newline && c == '\n') ? pos + 1 : -1;
    case Regex_piece::Set:
      {
        Unsigned8 const x = _fold ? lower(c) : c;
        bool const in = p.set[x / 8] & (1u << (x % 8));
        return c && in && !(_newline && c == '\n') ? pos + 1 : -1;
      }
    // Matches only at the very start of the text, not after a line feed, whereas "$" below also
    // matches before any line feed.
    case Regex_piece::Line_start:
      return pos == 0 && !(_mflags & Regex_not_bol) ? pos : -1;
    case Regex_piece::Line_end:
      return c == '\n' || (!c && !(_mflags & Regex_not_eol)) ? pos : -1;
    // Words consist of letters and digits only: in "a_b" a word starts at 0 and again at 2.
    case Regex_piece::Word_start:
      return (!pos || !is_alnum(char(prev))) && is_alnum(char(c)) ? pos : -1;
    case Regex_piece::Word_end:
      return pos && is_alnum(char(prev)) && !is_alnum(char(c)) ? pos : -1;
    case Regex_piece::Group:
      break;
    }
  return -1;
}

// Closes the group of c at pos and goes on with what follows it. The pair is written before the
// rest is tried, and the old one is put back if the rest fails, so that the next alternative
// starts from the earlier state.
int Matcher::resume(Cont const *c, int pos)
{
  Regex_pair saved = {};
  if (c->group >= 0)
    {
      saved = _pairs[c->group];
      _pairs[c->group] = { c->group_start, pos };
    }
  int const r = c->seq ? sequence(c->seq, c->next, pos, c->up) : pos;
  if (r < 0 && c->group >= 0)
    _pairs[c->group] = saved;
  return r;
}

int Matcher::alternatives(Regex_alts const &alts, int pos, Cont const *cont)
{
  if (!alts.count)
    return resume(cont, pos);
  for (unsigned a = 0; a < alts.count && !exhausted(); ++a)
    {
      int const r = sequence(&alts.seqs[a], 0, pos, cont);
      if (r >= 0)
        return r;
    }
  return -1;
}

// The null seq in stop ends the match at the group's own end. What follows is not consulted, so a
// repetition once accepted is not retried with another branch: "(a|ab)c" matches "abc", but
// "(a|ab)+c" does not.
int Matcher::group_alone(Regex_piece const &p, int pos)
{
  Cont const stop = { nullptr, 0, nullptr, p.group, pos };
  return alternatives(p.alts, pos, &stop);
}

int Matcher::group_repeated(Regex_piece const &p, int pos, unsigned k)
{
  for (; k && pos >= 0; --k)
    pos = group_alone(p, pos);
  return pos;
}

int Matcher::sequence(Regex_seq const *seq, unsigned i, int pos, Cont const *cont)
{
  // Depth counts nested calls of this method. A plain group costs two levels, one for its contents
  // and one for what follows, and a repeated piece costs one for what follows. Nine starred
  // characters in a row thus reach level 10, and a tenth fails the match.
  if (_depth >= Regex_max_depth)
    {
      // Deeper than the stack allows: the whole match fails.
      _steps = Regex_max_steps + 1;
      return -1;
    }
  ++_depth;
  int r = -1;
  for (;;)
    {
      // The step count is shared by all start offsets of one regex_match(). Once it is passed,
      // exhausted() also ends the loops in the callers.
      if (++_steps > Regex_max_steps)
        break;
      if (i == seq->count)
        {
          r = cont ? resume(cont, pos) : pos;
          break;
        }
      Regex_piece const &p = seq->pieces[i];
      if (p.min != 1 || p.max != 1)
        {
          r = repeat(seq, i, pos, cont);
          break;
        }
      if (p.kind == Regex_piece::Group)
        {
          // The rest of this sequence becomes the group's continuation, so a failure after the
          // group leads back to its next alternative.
          Cont const rest = { seq, i + 1, cont, p.group, pos };
          r = alternatives(p.alts, pos, &rest);
          break;
        }
      // Pieces that match exactly once are handled in this loop and use no further stack.
      pos = single(p, pos);
      if (pos < 0)
        break;
      ++i;
    }
  --_depth;
  return r;
}

// Takes as many repetitions as it can and then gives them back one by one until the rest matches.
// "a*ab" on "aaab" first takes three, fails on the second "a" of the pattern, then goes back to
// two and ends at 4.
int Matcher::repeat(Regex_seq const *seq, unsigned i, int pos, Cont const *cont)
{
  Regex_piece const &p = seq->pieces[i];
  bool const group = p.kind == Regex_piece::Group;
  // Greedy: as many repetitions as match, each on its own. Once one makes
  // no progress all further ones would match the same empty string.
  unsigned n = 0, advanced = 0;
  int end = pos;
  while (n < p.max && !exhausted())
    {
      int const q = group ? group_alone(p, end) : single(p, end);
      if (q < 0)
        break;
      ++n;
      if (q == end)
        {
          // An empty repetition can be repeated at will, so the minimum counts as reached.
          // advanced keeps the number of those that moved.
          n = p.max;
          break;
        }
      end = q;
      ++advanced;
    }
  // All counts of a position test end at pos, so one try of the rest is enough.
  if (zero_width(p))
    return n >= p.min ? sequence(seq, i + 1, pos, cont) : -1;

  // Runs from n down to p.min, and not at all if n is below p.min.
  for (unsigned k = n + 1; k-- > p.min && !exhausted();)
    {
      int at = end;
      // Single characters allow the end to be computed as pos + k. The repetitions of a group may
      // differ in length, so they are matched again from pos, which also records the offsets of
      // the last one kept.
      if (k < advanced)
        at = group ? group_repeated(p, pos, k) : pos + int(k);
      if (at < 0)
        return -1;
      int const r = sequence(seq, i + 1, at, cont);
      if (r >= 0)
        return r;
      // Every count from the last advancing repetition on ends at the same
      // place: one try covers them.
      if (k > advanced)
        k = advanced;
    }
  return -1;
}

}

// Overwrites *r without freeing it, so an expression compiled earlier needs regex_free() first. On
// failure nothing stays allocated and pairs is null, which makes regex_match() return -1. A null
// text counts as an empty pattern.
int regex_compile(Regex *r, char const *text, unsigned flags)
{
  *r = {};
  Parser parser(text ? text : "", flags);
  if (!parser.alternatives(r->top, 0))
    return -1;
  // Text is left over when a ")" has no opening partner.
  if (!parser.at_end())
    {
      free_alts(r->top);
      return -1;
    }
  r->groups = Unsigned16(parser.groups());
  r->flags = Unsigned8(flags);
  r->pairs = static_cast<Regex_pair *>(simple_malloc((r->groups + Extra_pairs) * sizeof(Regex_pair)));
  if (!r->pairs)
    {
      free_alts(r->top);
      return -1;
    }
  return 0;
}

int regex_match(Regex *r, char const *text, unsigned n, Regex_pair *pairs, unsigned flags)
{
  if (!r->pairs)
    return -1;
  unsigned const used = r->groups + 1u;
  Matcher m(text, r->pairs, r->flags);
  int found = -1;
  for (int off = 0; found < 0 && !m.exhausted(); ++off)
    {
      // A repeated group can leave its offsets behind although the rest failed, so each start
      // offset begins with all pairs at -1.
      for (unsigned g = 0; g < used; ++g)
        r->pairs[g] = { -1, -1 };
      m.set_match_flags(off ? flags | Regex_not_bol : flags);
      Cont const whole = { nullptr, 0, nullptr, 0, off };
      if (m.alternatives(r->top, off, &whole) >= 0)
        found = off;
      // Tested after the attempt, so that the end of the text is tried as well; "$" or an empty
      // pattern can match there.
      if (!text[off])
        break;
    }
  if (found < 0 || (r->flags & Regex_own_offsets))
    return found;
  // Entries beyond the pattern's groups are filled with -1, so a caller may pass more pairs than
  // there are groups.
  for (unsigned g = 0; g < n; ++g)
    pairs[g] = g < used ? r->pairs[g] : Regex_pair { -1, -1 };
  return found;
}

void regex_free(Regex *r)
{
  free_alts(r->top);
  simple_free(r->pairs);
  *r = {};
}

int Kmon_regex::compile(char const *text)
{
  if (!text || !*text)
    return 1;
  // The old expression is gone even if the new text does not compile; valid() is then false and
  // match() returns 0.
  clear();
  // Plain matching: no case folding, line feeds like any other character.
  if (regex_compile(&_expr, text, 0) < 0)
    return 0;
  _valid = 1;
  return 1;
}

// The bounds point into the caller's text, with end one past the last matched character. Without a
// match, *start and *end are left untouched.
int Kmon_regex::match(char const *text, char const **start, char const **end)
{
  if (!_valid)
    return 0;
  Regex_pair whole;
  if (regex_match(&_expr, text, 1, &whole, 0) < 0)
    return 0;
  _start = whole.start;
  _end = whole.end;
  if (start)
    *start = text + _start;
  if (end)
    *end = text + _end;
  return 1;
}

void Kmon_regex::clear()
{
  if (_valid)
    regex_free(&_expr);
  _expr = {};
  _start = _end = 0;
  _valid = 0;
}
