/*
 * Decides the main-thread check and ends the process when a check fails.
 */
#include "core/ThreadCheck.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace orbelline::detail {

void threadCheckFailed(const char* expected, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: thread check failed: expected to run %s\n", file, line, expected);
  std::abort();
}

bool onMainThreadOrNoApplication() {
  // The null test short-circuits: without an application, isMainThread() is not asked.
  return !QCoreApplication::instance() || isMainThread();
}

}  // namespace orbelline::detail
