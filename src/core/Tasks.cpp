/*
 * Suspends the awaiting coroutine on a one-shot timer.
 */
#include "core/Tasks.h"

#include <QTimer>

namespace orbelline {

QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancelToken token) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  timer.start(duration);
  co_await timer;
  // Cancelling mid-sleep throws only here, after the full duration.
  token.check();
}

}  // namespace orbelline
