#pragma once
// Waits on the calling thread for a task that resumes on other threads (the engine's queues, when
// no Qt application runs), and returns its value or rethrows its failure. QCoro's waitFor needs
// an event loop and never returns when the awaited task throws.
#include <QCoroTask>

#include <future>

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
  auto running = wrapper(std::move(task), promise);
  return future.get();
}

}  // namespace orbelline::test
