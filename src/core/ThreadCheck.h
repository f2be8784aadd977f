#pragma once
// Checks of the thread or queue a method runs on, where a class comment states one. They are
// active in builds without NDEBUG (Debug) and in builds with ORBELLINE_THREAD_CHECKS (the sanitizer
// builds), and compile to nothing otherwise. A failed check prints where and what was expected
// and aborts.
//
//   ASSERT_ON_QUEUE(queue_);      // the calling code runs on this SerialQueue
//   ASSERT_MAIN_THREAD();         // on the Qt main thread (anything, while no application runs:
//                                 // main-thread work then runs inline on the caller's thread)
#include "core/MainThread.h"
#include "core/SerialQueue.h"

#if !defined(NDEBUG) || defined(ORBELLINE_THREAD_CHECKS)
#define ORBELLINE_CHECKS_THREADS 1
#else
#define ORBELLINE_CHECKS_THREADS 0
#endif

namespace orbelline::detail {
[[noreturn]] void threadCheckFailed(const char* expected, const char* file, int line);
bool onMainThreadOrNoApplication();
}  // namespace orbelline::detail

#if ORBELLINE_CHECKS_THREADS
#define ASSERT_ON_QUEUE(queue)                                                          \
  ((queue)->isCurrent() ? static_cast<void>(0)                                          \
                        : ::orbelline::detail::threadCheckFailed("on queue " #queue, __FILE__, \
                                                                 __LINE__))
#define ASSERT_MAIN_THREAD()                                                               \
  (::orbelline::detail::onMainThreadOrNoApplication()                                      \
       ? static_cast<void>(0)                                                              \
       : ::orbelline::detail::threadCheckFailed("on the main thread", __FILE__, __LINE__))
#else
#define ASSERT_ON_QUEUE(queue) static_cast<void>(0)
#define ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
