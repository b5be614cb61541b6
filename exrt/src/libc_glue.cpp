// What the language run time inside exrt.so expects of the C library and
// musl's libc.so does not give.

#include <pthread.h>

#include "thread_exit_dtors.h"

extern "C" {

// The run time's thread-local destructors.
int __cxa_thread_atexit_impl(void (*dtor)(void *), void *object, void *)
{
  return Exrt::add_thread_exit_dtor(dtor, object);
}

// The run time takes threads to exist only when this name resolves; musl
// keeps it internal. Without it the exception allocator and the guards of
// function-local statics would run without their locks.
int __pthread_key_create(pthread_key_t *key, void (*dtor)(void *))
{
  return pthread_key_create(key, dtor);
}

}
