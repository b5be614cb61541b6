#pragma once
// Destructors of a thread's thread-local objects, run when the thread ends
// (pthread_exit or the return of its start routine) and, for the thread that
// calls exit, at exit. musl has no such list; the language run time hands
// every registration to it.

namespace Exrt {

// Queues dtor(object) to run at the end of the calling thread, before the
// destructors queued earlier. Answers 0, or -1 when there was no memory.
int add_thread_exit_dtor(void (*dtor)(void *), void *object);

}
