#pragma once
// Checks of the thread or queue a method runs on, where a class comment states one. They are on
// in every build (CMake's ORBELLINE_THREAD_CHECKS, ON by default, and always in the sanitizer
// builds); a build configured with it OFF defines ORBELLINE_NO_THREAD_CHECKS and they compile to
// nothing. A check costs one thread-local read and a compare. A failed check prints where and what
// was expected and aborts.
//
//   ASSERT_ON_QUEUE(queue_);      // the calling code runs on this SerialQueue
//   ASSERT_MAIN_THREAD();         // on the Qt main thread (anything, while no application runs:
//                                 // main-thread work then runs inline on the caller's thread)
//   ASSERT_ON_THREAD(loop.inThread(), "on the loop's thread");  // a thread another library owns
#include "core/MainThread.h"
#include "core/SerialQueue.h"

#if defined(ORBELLINE_THREAD_CHECKS) || !defined(ORBELLINE_NO_THREAD_CHECKS)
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
#define ASSERT_ON_THREAD(onIt, expected) \
  ((onIt) ? static_cast<void>(0) : ::orbelline::detail::threadCheckFailed(expected, __FILE__, __LINE__))
#else
#define ASSERT_ON_QUEUE(queue) static_cast<void>(0)
#define ASSERT_MAIN_THREAD() static_cast<void>(0)
#define ASSERT_ON_THREAD(onIt, expected) static_cast<void>(0)
#endif
