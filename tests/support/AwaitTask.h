#pragma once
// Waits on the calling thread for a task that resumes on other threads (the engine's queues, when
// no Qt application runs), and returns its value or rethrows its failure. QCoro's waitFor needs
// an event loop and never returns when the awaited task throws.
//
// A QCoro task is not safe to await on one thread while it finishes on another: the waiter is
// entered, and the task's result read, under the lock that main-thread work runs under without an
// application (core/MainStandIn.h), as is the end of the waiting task.
#include <QCoroTask>

#include <future>
#include <optional>

#include "core/MainStandIn.h"

namespace orbelline::test {

template <typename T>
T await(QCoro::Task<T> task) {
  std::promise<T> promise;
  auto wrapper = [](QCoro::Task<T> inner, std::promise<T>& out) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        out.set_value();
      } else {
        out.set_value(co_await std::move(inner));
      }
    } catch (...) {
      out.set_exception(std::current_exception());
    }
  };
  auto future = promise.get_future();
  std::optional<QCoro::Task<>> running;
  {
    auto hold = holdMainStandIn();
    running.emplace(wrapper(std::move(task), promise));
  }
  future.wait();
  auto hold = holdMainStandIn();  // the task's last steps after setting the value are over
  running.reset();
  return future.get();
}

}  // namespace orbelline::test
