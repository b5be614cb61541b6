// A static program builds its file system before every static object of
// its own (which may print or open).

#include "program_files.h"

namespace {

struct Program_files
{
  Program_files() { Vorq::start_program_files(); }
};

__attribute__((init_priority(101))) Program_files program_files;

}
