// The first program the root task starts, in the per-task loader's place.
// Its first argument picks the run: "rodata" writes its read-only data
// (the root task refuses the fault, and the program stops there),
// "bench" prints the benchmark build's figures: the instructions from
// kiv's Loader::start to the program's entry, of the first touch of a
// fresh stack page and of a two-step name-space query; any other run checks its start and the root task's protocols.
// It exits with 3 through its parent.

#include <cstdio>
#include <cstring>

#include "checks.h"
#include "kern/test_debug_svc.h"
#include "q7/re/program_env.h"

extern "C" unsigned long first_instruction_count;

namespace {

enum : unsigned { Page = 4096, Fresh_distance = 64 * 1024 };

char const read_only_text[] = "stays as it is";

// The instructions from a read of a stack page nobody touched yet to the
// resumed read: the root task's fault service with a zeroed page.
void time_fresh_stack_page()
{
  char here;
  auto const fresh = (reinterpret_cast<unsigned long>(&here) - Fresh_distance) & ~(Page - 1ul);
  register unsigned long count asm("r0");
  asm volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
  (void)*reinterpret_cast<unsigned volatile *>(fresh);
  asm volatile("svc %[read]" : "=r"(count) : [read] "i"(TEST_SVC_READ) : "memory");
  std::printf("bench: first_program_stack_fault_instructions %lu\n", count);
}

}

int main(int argc, char **argv, char **envp)
{
  Vorq::Env const *env = vorq_program_env();
  std::printf("stand-in: started\n");
  First::init_slots(env);
  if (argc > 1 && !std::strcmp(argv[1], "rodata"))
    {
      const_cast<char volatile *>(read_only_text)[0] = 'S';
      std::printf("stand-in: wrote read-only data\n");
      return 1;
    }
  if (argc > 1 && !std::strcmp(argv[1], "bench"))
    {
      std::printf("bench: loader_start_to_first_instruction %lu\n", first_instruction_count);
      time_fresh_stack_page();
      std::printf("bench: two_step_query_instructions %lu\n", First::time_two_step_query(env));
      return 3;
    }
  First::check_start(argc, argv, envp, env);
  First::check_memory(env);
  First::check_clients(env);
  std::printf("stand-in: exiting with 3\n");
  return 3;
}
