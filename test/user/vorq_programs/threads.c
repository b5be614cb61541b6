/* Four threads over musl's pthreads: a shared mutex and condition
 * variable, each thread's own errno and thread-local value, a thread that
 * grows its stack page by page, an error-checking mutex's answers, joins;
 * a key's destructor at a thread's end, a cancel request acted on at the
 * next cancellation point. With the argument "null-read" the third thread
 * reads address 0; with "signals" threads take signals from another: a
 * handler runs in its target, a handled signal and a cancel end the calls
 * their targets block in. */

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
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

static pthread_t target;
static volatile int usr1_in_target, spinning, sleeping;

static void on_usr1(int signo)
{
  (void)signo;
  usr1_in_target = pthread_equal(pthread_self(), target);
}

static void *spin_until_signalled(void *unused)
{
  (void)unused;
  spinning = 1;
  while (!usr1_in_target)
    ;
  return 0;
}

// Reports what its sleep answered when a handled signal cut it short.
static void *sleep_long(void *unused)
{
  (void)unused;
  sleeping = 1;
  int const r = usleep(10 * 1000 * 1000);
  return (void *)(long)(r ? errno : 0);
}

static void *sleep_until_cancelled(void *unused)
{
  (void)unused;
  sleeping = 1;
  sleep(100);
  return 0;
}

static pthread_mutex_t wait_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t never = PTHREAD_COND_INITIALIZER;
static int waiting;

static void unlock(void *mutex)
{
  pthread_mutex_unlock(mutex);
}

static void *wait_until_cancelled(void *unused)
{
  (void)unused;
  pthread_mutex_lock(&wait_lock);
  waiting = 1;
  pthread_cleanup_push(unlock, &wait_lock);
  for (;;)
    pthread_cond_wait(&never, &wait_lock);
  pthread_cleanup_pop(1);
  return 0;
}

// Waits until the thread has set its flag, and then a little longer, so
// that it is inside the call it blocks in.
static void until_blocked(volatile int *flag)
{
  while (!*flag)
    usleep(1000);
  usleep(20 * 1000);
}

static char const *cancel_result(pthread_t t)
{
  void *result;
  pthread_join(t, &result);
  return result == PTHREAD_CANCELED ? "cancelled" : "not cancelled";
}

static void *report_tid(void *tid)
{
  *(long *)tid = syscall(SYS_gettid);
  return 0;
}

static int signals(void)
{
  struct sigaction a = { .sa_handler = on_usr1 };
  sigaction(SIGUSR1, &a, 0);
  pthread_create(&target, 0, spin_until_signalled, 0);
  while (!spinning)
    ;
  int const sent = pthread_kill(target, SIGUSR1);
  pthread_join(target, 0);
  printf("pthread_kill answered %s, the handler ran in the target %d\n", strerror(sent),
         usr1_in_target);

  usr1_in_target = 0;
  pthread_create(&target, 0, sleep_long, 0);
  until_blocked(&sleeping);
  pthread_kill(target, SIGUSR1);
  void *slept;
  pthread_join(target, &slept);
  printf("a handled signal ended a sleep with %s, handler in the target %d\n",
         strerror((int)(long)slept), usr1_in_target);

  sleeping = 0;
  pthread_t t;
  pthread_create(&t, 0, sleep_until_cancelled, 0);
  until_blocked(&sleeping);
  int const asked = pthread_cancel(t);
  printf("cancel in a sleep answered %s, thread %s\n", strerror(asked), cancel_result(t));

  pthread_create(&t, 0, wait_until_cancelled, 0);
  until_blocked(&waiting);
  pthread_cancel(t);
  printf("cancel in a condition wait: thread %s\n", cancel_result(t));
  pthread_mutex_lock(&wait_lock);
  pthread_mutex_unlock(&wait_lock);

  long tid = 0;
  pthread_create(&t, 0, report_tid, &tid);
  pthread_join(t, 0);
  long const r = syscall(SYS_tkill, tid, SIGUSR1);
  printf("tkill of an ended thread's tid: %ld, %s\n", r, strerror(errno));
  return 0;
}

int main(int argc, char **argv)
{
  if (argc > 1 && !strcmp(argv[1], "signals"))
    return signals();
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
