// A stand-in for a busy host: on every core a real-time thread takes the core away from
// everything else in random bursts, the way a host that runs other guests steals time from this
// one. Needs the right to use SCHED_FIFO (root or CAP_SYS_NICE).
//
//   host-steal BURST_MIN_MS BURST_MAX_MS GAP_MIN_MS GAP_MAX_MS SECONDS
//
// Prints, per core, how long it held the core.
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int burstMin, burstMax, gapMin, gapMax;
static double endAt;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void* takeCore(void* arg) {
  const long core = (long)arg;
  unsigned seed = 1234u + (unsigned)core;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  struct sched_param param = {.sched_priority = 1};
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
    fprintf(stderr, "core %ld: no real-time priority (root or CAP_SYS_NICE needed)\n", core);
  }
  double held = 0;
  while (now() < endAt) {
    usleep((useconds_t)(gapMin + rand_r(&seed) % (gapMax - gapMin + 1)) * 1000u);
    const double burst = (burstMin + rand_r(&seed) % (burstMax - burstMin + 1)) / 1000.0;
    const double start = now();
    while (now() - start < burst) {
    }
    held += now() - start;
  }
  printf("core%ld heldSeconds=%.1f\n", core, held);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: host-steal BURST_MIN_MS BURST_MAX_MS GAP_MIN_MS GAP_MAX_MS SECONDS\n");
    return 2;
  }
  burstMin = atoi(argv[1]);
  burstMax = atoi(argv[2]);
  gapMin = atoi(argv[3]);
  gapMax = atoi(argv[4]);
  if (burstMin < 1 || burstMax < burstMin || gapMin < 1 || gapMax < gapMin) {
    fprintf(stderr, "host-steal: bursts and gaps must be positive ranges\n");
    return 2;
  }
  endAt = now() + atof(argv[5]);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  pthread_t threads[256];
  const long n = cores < 256 ? cores : 256;
  for (long i = 0; i < n; ++i) pthread_create(&threads[i], NULL, takeCore, (void*)i);
  for (long i = 0; i < n; ++i) pthread_join(threads[i], NULL);
  return 0;
}
