// The services client's run: each check in turn, then the exit through
// the parent with 0.

#include <cstdio>

#include "client.h"
#include "q7/re/program_env.h"

int main()
{
  Vorq::Env const *env = vorq_program_env();
  std::printf("client: started\n");
  Client::start_slots(env);
  Client::check_proxies(env);
  Client::check_dma(env);
  Client::check_framebuffer(env);
  Client::check_cascade(env);
  std::printf("client: done\n");
  return 0;
}
