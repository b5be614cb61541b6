// The debugger's regular expressions: syntax, matching order, the bounds
// of the backtracking, and the filter object of the list views.

#include <string>

#include "heap_fixture.h"
#include "kmon/regex.h"

namespace {

// Both are negative, so neither can be taken for the offset of a match.
enum : int { No_match = -1, No_compile = -2 };

// One pattern applied to one text. The cflags go to the compile call and the mflags to the match
// call; the length counts only when a match is expected.
struct Case
{
  char const *pattern;
  char const *text;
  int start;  // or No_match, No_compile
  int length;
  unsigned cflags = 0;
  unsigned mflags = 0;
};

// The match's start and length, as the cases give them.
std::pair<int, int> run(Case const &c)
{
  Regex r;
  if (regex_compile(&r, c.pattern, c.cflags) < 0)
    return { No_compile, 0 };
  // The preset 7, 7 shows up in the comparison below if a match returns its offset without filling
  // in the pair.
  Regex_pair whole = { 7, 7 };
  int const start = regex_match(&r, c.text, 1, &whole, c.mflags);
  regex_free(&r);
  if (start < 0)
    return { No_match, 0 };
  EXPECT_EQ(start, whole.start);
  return { whole.start, whole.end - whole.start };
}

void check(Case const *cases, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    {
      Case const &c = cases[i];
      auto const [start, length] = run(c);
      EXPECT_EQ(start, c.start) << '"' << c.pattern << "\" on \"" << c.text << '"';
      // Without a match there is no length to compare, so the 0 in those cases is a mere filler.
      if (start >= 0)
        {
          EXPECT_EQ(length, c.length) << '"' << c.pattern << "\" on \"" << c.text << '"';
        }
    }
}

using Regex_syntax = Heap_test;
using Regex_order = Heap_test;
using Regex_bounds = Heap_test;
using Kmon_regex_filter = Heap_test;

TEST_F(Regex_syntax, Atoms)
{
  // A dot takes a newline too, unless Regex_newline is given at compile time. Case folding works
  // both ways: an upper-case pattern finds lower-case text and the reverse.
  Case const cases[] = {
    { "abc", "xabcx", 1, 3 },
    { "a.c", "abc", 0, 3 },
    { ".", "", No_match, 0 },
    { "a.c", "a\nc", 0, 3 },
    { "a.c", "a\nc", No_match, 0, Regex_newline },
    { "\\.", "a.b", 1, 1 },
    { "\\*\\(", "x*(", 1, 2 },
    { "*a", "x*a", 1, 2 },    // no atom to repeat: a plain "*"
    { "a{", "xa{", 1, 2 },    // no count: a plain "{"
    { "a{x}", "a{x}", 0, 4 },
    { "", "abc", 0, 0 },
    { "()", "abc", 0, 0 },
    { "a()b", "ab", 0, 2 },
    { "THREAD", "a Thread", No_match, 0 },
    { "THREAD", "a Thread", 2, 6, Regex_fold_case },
    { "thread", "a THREAD", 2, 6, Regex_fold_case },
  };
  check(cases, std::size(cases));
}

TEST_F(Regex_syntax, Sets)
{
  // A "-" right before the closing bracket is a plain member. A complement takes a newline unless
  // Regex_newline is set, which is why "[^a ]" on "a\n" matches in one case and fails in the
  // other.
  Case const cases[] = {
    { "[bc]+", "abcd", 1, 2 },
    { "[a-c]+", "xbcay", 1, 3 },
    { "[^a]", "aab", 2, 1 },
    { "[^a]", "a", No_match, 0 },     // the complement never takes the NUL
    { "[a-]", "x-", 1, 1 },
    { "[a-]", "xa", 1, 1 },
    { "[]a]", "x]", 1, 1 },          // "]" as the first member
    { "[ ]", "a b", 1, 1 },
    { "[^ ]", " a", 1, 1 },
    { "[^ ]", "  ", No_match, 0 },
    { "[^ ]", "a\n", 0, 1 },
    { "[^a ]", "a\n", 1, 1 },
    { "[^a ]", "a\n", No_match, 0, Regex_newline },
    { "[A-C]", "xb", No_match, 0 },
    { "[A-C]", "xb", 1, 1, Regex_fold_case },
    { "[0-9]+", "id 1f", 3, 1 },
  };
  check(cases, std::size(cases));
}

TEST_F(Regex_syntax, AnchorsAndWordBoundaries)
{
  // The "$" holds before a newline as well as at the end of the text, even without Regex_newline.
  // Anchors and word boundaries take no characters: "\\<" on "  x" matches at 2 with length 0,
  // while "\\>" finds no word to end in an empty text.
  Case const cases[] = {
    { "^ab", "abc", 0, 2 },
    { "^ab", "xab", No_match, 0 },
    { "^ab", "abc", No_match, 0, 0, Regex_not_bol },
    { "b$", "ab", 1, 1 },
    { "b$", "abc", No_match, 0 },
    { "b$", "ab\nc", 1, 1 },
    { "b$", "ab", No_match, 0, 0, Regex_not_eol },
    { "^$", "", 0, 0 },
    { "\\<ab", "x ab", 2, 2 },
    { "\\<ab", "xab", No_match, 0 },
    { "\\<ab", "ab", 0, 2 },
    { "ab\\>", "ab x", 0, 2 },
    { "ab\\>", "abc", No_match, 0 },
    { "\\>", "", No_match, 0 },
    { "\\<", "  x", 2, 0 },
  };
  check(cases, std::size(cases));
}

TEST_F(Regex_syntax, Repetitions)
{
  // With "(ab){2}c" on "abababc", offset 0 takes two pairs and then meets "a" instead of "c";
  // offset 2 succeeds with five characters. In "a{0}b" the "a" may not be taken, so the match
  // starts at the "b".
  Case const cases[] = {
    { "a{2,3}", "xaaay", 1, 3 },
    { "a{2}", "aaa", 0, 2 },
    { "a{2,}", "aaaa", 0, 4 },
    { "a{0}b", "ab", 1, 1 },
    { "x*", "abc", 0, 0 },
    { "ab?c", "ac", 0, 2 },
    { "ab?c", "abc", 0, 3 },
    { "a+", "baa", 1, 2 },
    { "a+", "b", No_match, 0 },
    { "(ab)+", "xababa", 1, 4 },
    { "(ab){2}c", "abababc", 2, 5 },
    { "^a*$", "aaa", 0, 3 },
    { "a*ab", "aaab", 0, 4 },         // backs off one repetition
    { "a{300}", "a", No_compile, 0 },
  };
  check(cases, std::size(cases));
}

TEST_F(Regex_syntax, MalformedPatternsDoNotCompile)
{
  // The last pattern has seventeen groups side by side, so it is refused although its nesting is
  // only one deep.
  char const *const bad[] = {
    "(", "a(b", "(a|b", "a)", ")", "[abc", "[", "[]", "a\\", "a{2", "a{2,", "a{2,1}", "a{2x}",
    "(((((((((a)))))))))",  // nested deeper than the stack allows
    "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)",
  };
  for (char const *p : bad)
    {
      Regex r;
      EXPECT_EQ(regex_compile(&r, p, 0), -1) << p;
      // There is no regex_free after a failed compile, here or in run(), so the compile itself
      // must give back all it allocated.
      EXPECT_EQ(heap().used(), 0u) << p << ": what failed is freed";
    }
  Regex r;
  // Eight levels still compile, one fewer than the nested pattern refused above.
  EXPECT_EQ(regex_compile(&r, "((((((((a))))))))", 0), 0);
  regex_free(&r);
}

TEST_F(Regex_order, AlternativesInOrderAndTheFirstLengthFound)
{
  // In "(a|ab)*c" the group settles for "a" at offset 0, the next round fails on "b", and the
  // finished round is not reopened to try "ab". So only the "c" at offset 2 matches, with zero
  // repetitions. Without the star, "(a|ab)c" does go back into the group and takes all three
  // characters.
  Case const cases[] = {
    { "a|ab", "ab", 0, 1 },           // the first alternative, not the longest
    { "ab|a", "ab", 0, 2 },
    { "x|b|a", "cab", 1, 1 },         // the leftmost offset before the order
    { "(a|ab)c", "abc", 0, 3 },       // backtracks into the group
    { "(a|ab)*c", "abc", 2, 1 },      // each repetition matched on its own
    { "b+", "abbb", 1, 3 },
    { "Thread|Task", "[Task] Thread", 1, 4 },
    { "a|", "b", 0, 0 },
  };
  check(cases, std::size(cases));
}

TEST_F(Regex_order, GroupsRecordWhereTheyMatched)
{
  Regex r;
  ASSERT_EQ(regex_compile(&r, "(a+)(b|(c))d", 0), 0);
  // Pair 0 is the whole match and pairs 1 to 3 are the groups, numbered by their opening
  // parentheses. The fifth has no group and must be set to -1 rather than left as it was.
  Regex_pair pairs[5];
  EXPECT_EQ(regex_match(&r, "xaabd", 5, pairs, 0), 1);
  EXPECT_EQ(pairs[0].start, 1);
  EXPECT_EQ(pairs[0].end, 5);
  EXPECT_EQ(pairs[1].start, 1);
  EXPECT_EQ(pairs[1].end, 3);
  EXPECT_EQ(pairs[2].start, 3);
  EXPECT_EQ(pairs[2].end, 4);
  EXPECT_EQ(pairs[3].start, -1);    // took no part
  EXPECT_EQ(pairs[4].start, -1);    // no such group

  // A group tried on a path that failed is not left recorded.
  ASSERT_EQ(regex_match(&r, "acbd", 5, pairs, 0), -1);
  regex_free(&r);
  ASSERT_EQ(regex_compile(&r, "x(y)z|xy", 0), 0);
  // The first alternative records the "y" at offset 1 and then fails for want of a "z". The second
  // matches without the group, so that record must be undone.
  EXPECT_EQ(regex_match(&r, "xy", 2, pairs, 0), 0);
  EXPECT_EQ(pairs[1].start, -1);
  regex_free(&r);
}

TEST_F(Regex_order, OwnOffsetsStayInTheExpression)
{
  Regex r;
  ASSERT_EQ(regex_compile(&r, "(b)", Regex_own_offsets), 0);
  // The preset 9 shows that the caller's array is left alone although a count of 1 is passed; the
  // offsets go to r.pairs instead, to be read before regex_free.
  Regex_pair untouched = { 9, 9 };
  EXPECT_EQ(regex_match(&r, "ab", 1, &untouched, 0), 1);
  EXPECT_EQ(untouched.start, 9);
  EXPECT_EQ(r.pairs[1].start, 1);
  EXPECT_EQ(r.pairs[1].end, 2);
  regex_free(&r);
}

TEST_F(Regex_bounds, LongLinesAndNestedRepetitionsEndWithinTheBounds)
{
  std::string const as(255, 'a');
  std::string const line = as + "b";
  // Cases without a match are the expensive ones, since every way of splitting the run of "a"
  // among the repetitions might be tried before giving up. In "(.*)*$" the inner repetition stops
  // at 255 characters and a second round of the group takes the final "b".
  Case const cases[] = {
    { ".*", line.c_str(), 0, 255 },  // a count holds at most 255
    { ".*x", line.c_str(), No_match, 0 },
    { "(a*)*b", line.c_str(), 0, 256 },
    { "(a*)*c", line.c_str(), No_match, 0 },
    { "(a|aa)*c", as.c_str(), No_match, 0 },
    { "a*a*a*a*c", as.c_str(), No_match, 0 },
    { "(.*)*$", line.c_str(), 0, 256 },
  };
  check(cases, std::size(cases));
}

TEST_F(Regex_bounds, AMatchDeeperThanTheBoundFails)
{
  // Every atom is optional, so the pattern would match any text if the depth were unlimited. The
  // missing match can therefore come only from the bound, which is reported like an ordinary
  // failure.
  std::string deep;
  for (unsigned i = 0; i < Regex_max_depth + 2; ++i)
    deep += "a?";
  Case const cases[] = {
    { "a?a?a?a?b", "aab", 0, 3 },
    { deep.c_str(), "aaa", No_match, 0 },
  };
  check(cases, std::size(cases));
}

TEST_F(Kmon_regex_filter, CompilesMatchesAndKeepsItsExpressionOnEmptyText)
{
  Kmon_regex f;
  char const text[] = "    12 f0123456 [Thread] {varda0}";
  // Before the first compile there is no expression, and nothing matches.
  EXPECT_EQ(f.match(text), 0);

  EXPECT_EQ(f.compile("Thread"), 1);
  EXPECT_TRUE(f.valid());
  char const *s, *e;
  ASSERT_EQ(f.match(text, &s, &e), 1);
  // The end pointer is one past the match: "Thread" takes offsets 17 to 22, after the bracket at
  // 16.
  EXPECT_EQ(s, text + 17);
  EXPECT_EQ(e, text + 23);

  // Empty and null text both report success and leave "Thread" in place, as the next match shows.
  EXPECT_EQ(f.compile(""), 1);
  EXPECT_EQ(f.compile(nullptr), 1);
  EXPECT_EQ(f.match(text), 1);

  // A pattern that does not compile drops the earlier expression too, so the filter is left
  // without any.
  EXPECT_EQ(f.compile("Task|("), 0);
  EXPECT_FALSE(f.valid());
  EXPECT_EQ(f.match(text), 0);

  f.compile("varda");
  f.clear();
  EXPECT_FALSE(f.valid());
  EXPECT_EQ(heap().used(), 0u);
}

TEST_F(Kmon_regex_filter, RecompilingFreesTheOldExpression)
{
  Kmon_regex f;
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(f.compile("(Gate|Task)[^x]*\\<D=[0-9a-f]+"), 1) << i;
  // This can free only the expression held last; one left behind by an earlier round would still
  // be counted in used().
  f.clear();
  EXPECT_EQ(heap().used(), 0u);
}

}
