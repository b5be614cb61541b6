// C++ over musl: exceptions through frames with destructors, type
// information, guarded function-local statics, static construction order.

#include "check.h"
#include "platform_tests.h"
#include <new>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <typeinfo>

namespace {

// The order in which things happened, as one letter each.
char trail[32];
unsigned trail_length;
// Keeps one byte free for the terminator, so at most 31 letters are stored and further ones are
// dropped.
void note(char c)
{
  if (trail_length + 1 < sizeof trail)
    trail[trail_length++] = c;
  trail[trail_length] = 0;
}
void clear_trail()
{
  trail_length = 0;
  trail[0] = 0;
}

// Leaves its letter when destroyed, so the trail shows the order in which unwinding ran the
// destructors.
struct Noting
{
  char name;
  explicit Noting(char n) : name(n) {}
  ~Noting() { note(name); }
};

struct Error_base
{
  int code;
  explicit Error_base(int c) : code(c) {}
  virtual ~Error_base() = default;
};
struct Error_derived : Error_base
{
  using Error_base::Error_base;
};
struct Other_base
{
  virtual ~Other_base() = default;
};
struct Both : Error_derived, Other_base
{
  using Error_derived::Error_derived;
};

[[gnu::noinline]] void throw_deep(int depth)
{
  Noting n(static_cast<char>('0' + depth));
  if (depth == 0)
    throw Error_derived(-22);
  throw_deep(depth - 1);
}

void exceptions_unwind_destructors()
{
  clear_trail();
  try {
    Noting outer('o');
    throw_deep(3);
  } catch (Error_base const &e) {
    note('c');
    CHECK(e.code == -22);
    CHECK(dynamic_cast<Error_derived const *>(&e) != nullptr);
  }
  // The innermost frame goes first: 0, 1, 2, 3, then the outer object, and only then the handler's
  // own letter.
  CHECK(strcmp(trail, "0123oc") == 0);
}

void exceptions_rethrow_and_nesting()
{
  clear_trail();
  try {
    try {
      throw Error_base(1);
    } catch (...) {
      note('i');
      try {
        throw 7;
      } catch (int v) {
        CHECK(v == 7);
        note('n');
      }
      // The inner exception has been handled by now, so this throws the Error_base again and not
      // the 7.
      throw;
    }
  } catch (Error_base const &e) {
    CHECK(e.code == 1);
    note('r');
  }
  CHECK(strcmp(trail, "inr") == 0);

  // Many throws: each allocates and frees its exception object.
  int caught = 0;
  for (int i = 0; i < 1000; ++i) {
    try {
      // These throws leave far more letters than the trail can hold, so the loop relies on note()
      // dropping the surplus.
      throw_deep(i % 4);
    } catch (Error_derived const &) {
      ++caught;
    }
  }
  CHECK(caught == 1000);
}

void exceptions_from_the_run_time()
{
  bool bad_alloc = false;
  try {
    // Volatile keeps the compiler from judging the size in advance, so the allocation has to fail
    // at run time.
    size_t volatile huge = SIZE_MAX / 2;
    char *p = new char[huge];
    p[0] = 0;
  } catch (std::bad_alloc const &) {
    bad_alloc = true;
  }
  CHECK(bad_alloc);

  bool bad_cast = false;
  Error_base base(0);
  try {
    Error_base &b = base;
    (void)dynamic_cast<Error_derived &>(b);
  } catch (std::bad_cast const &) {
    bad_cast = true;
  }
  CHECK(bad_cast);
}

int guarded_constructions;
struct Guarded
{
  Guarded() { ++guarded_constructions; }
};
Guarded &guarded()
{
  static Guarded g;
  return g;
}

} // namespace

void test_exceptions()
{
  exceptions_unwind_destructors();
  exceptions_rethrow_and_nesting();
  exceptions_from_the_run_time();
}

void test_type_information()
{
  Both both(3);
  Error_base *base = &both;
  CHECK(typeid(*base) == typeid(Both));
  CHECK(typeid(*base) != typeid(Error_base));
  // The mangled name counts the length of each part: 12 for the unnamed namespace and 4 for Both.
  // Renaming or moving the type changes this string.
  CHECK(strcmp(typeid(Both).name(), "N12_GLOBAL__N_14BothE") == 0);
  // Down, across and a cast that fails.
  CHECK(dynamic_cast<Both *>(base) == &both);
  // The two bases are unrelated, so this cast works only by finding the complete Both object.
  CHECK(dynamic_cast<Other_base *>(base) == static_cast<Other_base *>(&both));
  Error_base plain(4);
  // Volatile hides which object is meant, so the cast is decided at run time.
  Error_base *volatile unknown = &plain;
  CHECK(dynamic_cast<Other_base *>(unknown) == nullptr);
}

void test_statics()
{
  CHECK(&guarded() == &guarded());
  // The constructor ran on the first call only, although guarded() was called twice.
  CHECK(guarded_constructions == 1);
}
