/* Four threads over musl's pthreads: a shared mutex and condition
 * variable, each thread's own errno and thread-local value, a thread that
 * grows its stack page by page, an error-checking mutex's answers, joins;
 * a key's destructor at a thread's end, a cancel request acted on at the
 * next cancellation point. With the argument "null-read" the third thread
 * reads address 0. */

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { Threads = 4, Rounds = 500, Stack_bytes = 64 * 1024, Page = 4096 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t all_counted = PTHREAD_COND_INITIALIZER;
static int counter, counted, ended;
static __thread int mine = 7;
static int null_read;

/* Touches a fresh page of the thread's stack at a time. */
static unsigned deep_stack(void)
{
  volatile unsigned char bytes[Stack_bytes];
  unsigned sum = 0;
  for (unsigned i = 0; i < Stack_bytes; i += Page)
    bytes[i] = (unsigned char)(i / Page);
  for (unsigned i = 0; i < Stack_bytes; i += Page)
    sum += bytes[i];
  return sum;
}

static void *worker(void *argument)
{
  int const id = (int)(long)argument;
  mine = 10 * id;
  errno = 1000 + id;
  for (int i = 0; i < Rounds; ++i) {
    pthread_mutex_lock(&lock);
    ++counter;
    pthread_mutex_unlock(&lock);
  }
  pthread_mutex_lock(&lock);
  if (++counted == Threads)
    pthread_cond_broadcast(&all_counted);
  while (counted < Threads)
    pthread_cond_wait(&all_counted, &lock);
  pthread_mutex_unlock(&lock);
  if (id == 1)
    printf("thread 1: stack pages summed to %u\n", deep_stack());
  int const kept = mine == 10 * id && errno == 1000 + id;
  if (null_read && id == 2) {
    // After the others have printed and ended: nothing else writes while
    // the loader prints this thread's report.
    pthread_mutex_lock(&lock);
    while (ended < Threads - 1)
      pthread_cond_wait(&all_counted, &lock);
    pthread_mutex_unlock(&lock);
    printf("thread 2 read %d\n", *(int volatile *)0);
  }
  pthread_mutex_lock(&lock);
  ++ended;
  pthread_cond_broadcast(&all_counted);
  pthread_mutex_unlock(&lock);
  return (void *)(long)kept;
}

static pthread_mutex_t checked;

static void *unlock_foreign(void *unused)
{
  (void)unused;
  return (void *)(long)pthread_mutex_unlock(&checked);
}

static void error_checking_mutex(void)
{
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&checked, &a);
  pthread_mutex_lock(&checked);
  int const again = pthread_mutex_lock(&checked);
  pthread_t t;
  void *foreign;
  pthread_create(&t, 0, unlock_foreign, 0);
  pthread_join(t, &foreign);
  printf("error-checking mutex: relock %s, foreign unlock %s\n", strerror(again),
         strerror((int)(long)foreign));
  pthread_mutex_unlock(&checked);
}

static pthread_key_t key;
static int destroyed;

static void destroy(void *value)
{
  destroyed += *(int *)value;
}

static void *keep_value(void *unused)
{
  static int value = 5;
  (void)unused;
  pthread_setspecific(key, &value);
  return 0;
}

static volatile int may_sleep;

static void *cancelled(void *unused)
{
  (void)unused;
  while (!may_sleep)
    ;
  usleep(1000);
  return 0;
}

static void keys_and_cancellation(void)
{
  pthread_t t;
  pthread_key_create(&key, destroy);
  pthread_create(&t, 0, keep_value, 0);
  pthread_join(t, 0);
  printf("key destructor got %d\n", destroyed);
  void *result;
  pthread_create(&t, 0, cancelled, 0);
  int const asked = pthread_cancel(t);
  may_sleep = 1;
  pthread_join(t, &result);
  printf("cancel answered %s, thread %s\n", strerror(asked),
         result == PTHREAD_CANCELED ? "cancelled" : "not cancelled");
}

int main(int argc, char **argv)
{
  null_read = argc > 1 && !strcmp(argv[1], "null-read");
  errno = 0;
  pthread_t t[Threads];
  for (long i = 0; i < Threads; ++i) {
    int const e = pthread_create(&t[i], 0, worker, (void *)i);
    if (e) {
      printf("pthread_create: %s\n", strerror(e));
      return 1;
    }
  }
  void *own[Threads];
  for (int i = 0; i < Threads; ++i)
    pthread_join(t[i], &own[i]);
  for (int i = 0; i < Threads; ++i)
    printf("thread %d joined: own errno and __thread %s\n", i, own[i] ? "kept" : "lost");
  printf("counter %d of %d\n", counter, Threads * Rounds);
  printf("main: errno %d, __thread %d\n", errno, mine);
  error_checking_mutex();
  keys_and_cancellation();
  return 0;
}
