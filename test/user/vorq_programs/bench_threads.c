/* The benchmark's thread program under the loader (benchmark kernel
 * only): the count's own cost, an uncontended mutex's lock and unlock, a hand-off between two
 * threads and back through two semaphores, and pthread_create of a thread
 * that returns at once with its join; each counted after one round that
 * has faulted in every page its path touches. */

#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>

#include "bench_count.h"

enum { Rounds = 2 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static sem_t to_partner, to_main;
static volatile int stop;

static void *partner(void *unused)
{
  (void)unused;
  for (;;) {
    sem_wait(&to_partner);
    if (stop)
      return 0;
    sem_post(&to_main);
  }
}

static void *at_once(void *unused)
{
  return unused;
}

int main(void)
{
  unsigned long empty_round = 0, lock_round = 0, handoff_round = 0, create_round = 0;
  for (int i = 0; i < Rounds; ++i) {
    mark();
    empty_round = count();
  }
  for (int i = 0; i < Rounds; ++i) {
    mark();
    pthread_mutex_lock(&lock);
    pthread_mutex_unlock(&lock);
    lock_round = count();
  }

  sem_init(&to_partner, 0, 0);
  sem_init(&to_main, 0, 0);
  pthread_t p;
  if (pthread_create(&p, 0, partner, 0))
    return 1;
  for (int i = 0; i < Rounds; ++i) {
    mark();
    sem_post(&to_partner);
    sem_wait(&to_main);
    handoff_round = count();
  }
  stop = 1;
  sem_post(&to_partner);
  pthread_join(p, 0);

  for (int i = 0; i < Rounds; ++i) {
    pthread_t t;
    mark();
    if (pthread_create(&t, 0, at_once, 0))
      return 1;
    pthread_join(t, 0);
    create_round = count();
  }
  printf("bench: pthread_count_itself_instructions %lu\n", empty_round);
  printf("bench: pthread_mutex_lock_unlock_instructions %lu\n", lock_round);
  printf("bench: pthread_handoff_there_and_back_instructions %lu\n", handoff_round);
  printf("bench: pthread_create_join_instructions %lu\n", create_round);
  return 3;
}
