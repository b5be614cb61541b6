/* Threads made until pthread_create fails, each waiting until all are
 * made: the task's UTCBs run out first and pthread_create answers EAGAIN.
 * After the joins (and a sleep, so that each ended thread is done with
 * the loader) as many threads are made again: nothing stayed taken. */

#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { Most = 64, Stack_bytes = 16 * 1024, Settle_us = 20000 };

static sem_t go;

static void *waiting(void *unused)
{
  (void)unused;
  sem_wait(&go);
  return 0;
}

/* How many threads were made before pthread_create failed with *error. */
static int fill(int *error)
{
  static pthread_t t[Most];
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, Stack_bytes);
  int n = 0;
  while (n < Most && !(*error = pthread_create(&t[n], &a, waiting, 0)))
    ++n;
  for (int i = 0; i < n; ++i)
    sem_post(&go);
  for (int i = 0; i < n; ++i)
    pthread_join(t[i], 0);
  usleep(Settle_us);
  return n;
}

int main(void)
{
  sem_init(&go, 0, 0);
  int error;
  int const first = fill(&error);
  printf("made %d threads beside the first, then: %s\n", first, strerror(error));
  int const again = fill(&error);
  printf("after the joins made %d again, then: %s\n", again, strerror(error));
  return 0;
}
