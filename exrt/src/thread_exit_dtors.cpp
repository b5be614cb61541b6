// One list per thread, kept through a thread-local head. A key with a
// destructor gets the list run when the thread ends; exit runs the exiting
// thread's list through an exit handler, registered once.

#include "thread_exit_dtors.h"

#include <cstdlib>
#include <pthread.h>

extern "C" int __cxa_atexit(void (*)(void *), void *, void *);

namespace Exrt {

namespace {

struct Dtor
{
  void (*run)(void *);
  void *object;
  Dtor *next;
};

thread_local Dtor *queued;

pthread_key_t thread_end_key;
bool key_made;
pthread_once_t set_up_once = PTHREAD_ONCE_INIT;

// A destructor may queue further ones: they run too, newest first.
void run_queued()
{
  while (Dtor *d = queued) {
    queued = d->next;
    d->run(d->object);
    std::free(d);
  }
}

void at_thread_end(void *)
{
  run_queued();
}

void at_exit(void *)
{
  run_queued();
}

void set_up()
{
  key_made = pthread_key_create(&thread_end_key, at_thread_end) == 0;
  __cxa_atexit(at_exit, nullptr, nullptr);
}

}

int add_thread_exit_dtor(void (*dtor)(void *), void *object)
{
  pthread_once(&set_up_once, set_up);
  auto *d = static_cast<Dtor *>(std::malloc(sizeof(Dtor)));
  if (!d)
    return -1;
  *d = {dtor, object, queued};
  queued = d;
  // Any value but null makes the key's destructor run at the thread's end.
  if (key_made)
    pthread_setspecific(thread_end_key, d);
  return 0;
}

}
