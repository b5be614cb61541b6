// A C++ program linked against libc.so, which is its dynamic loader too:
// exceptions thrown through frames and caught by type, dynamic_cast up and
// down a hierarchy, static construction, output. It fails with 1.

#include <initializer_list>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Runs a set of checks on C++ run-time features and turns the number of failures into the exit
// status. main looks at the static object first, then calls exceptions() and type_information().
// Each check that fails prints its text and the run goes on, so one run shows every failed check
// it reaches.
struct Shape
{
  virtual ~Shape() = default;
  virtual int corners() const = 0;
};
struct Square : Shape
{
  int corners() const override { return 4; }
};
struct Circle : Shape
{
  int corners() const override { return 0; }
};

struct Failure
{
  int code;
};

int failures;
void check(bool ok, char const *what)
{
  if (!ok) {
    ++failures;
    printf("FAILED %s\n", what);
  }
}

// Null is a constant initialiser, so it is in place before the constructor below runs and cannot
// overwrite its result.
char const *built = nullptr;
struct Static_object
{
  Static_object() { built = "built"; }
} static_object;

// Not inlined, so the exception has to leave this function to reach the handler in exceptions().
[[gnu::noinline]] void throw_at(int depth)
{
  if (depth == 0)
    throw Failure{42};
  throw_at(depth - 1);
}

void exceptions()
{
  int caught = 0;
  for (int depth : {0, 1, 5}) {
    try {
      throw_at(depth);
    } catch (Failure const &f) {
      caught += f.code == 42;
    }
  }
  check(caught == 3, "a thrown Failure is caught at every depth");
  try {
    throw Square{};
  } catch (Shape const &s) {
    check(s.corners() == 4, "a Square is caught as a Shape");
  }
}

void type_information()
{
  Square square;
  Circle circle;
  Shape *shapes[] = {&square, &circle};
  check(dynamic_cast<Square *>(shapes[0]) == &square, "a Shape that is a Square casts down");
  check(dynamic_cast<Square *>(shapes[1]) == nullptr, "a Circle is no Square");
  check(dynamic_cast<Shape *>(&circle) == &circle, "a Circle casts up");
  try {
    Shape &s = circle;
    (void)dynamic_cast<Square &>(s);
    // Reached only if the cast does not throw. The handler below is empty because arriving there
    // is the success.
    check(false, "a reference cast to the wrong type throws");
  } catch (...) {
  }
}

} // namespace

int main()
{
  // The null test comes first, as strcmp must not be given a null pointer.
  check(built && strcmp(built, "built") == 0, "static objects are built before main");
  exceptions();
  type_information();
  printf("dynamic C++ program: %d failed checks\n", failures);
  return failures ? EXIT_FAILURE : EXIT_SUCCESS;
}
