#pragma once
// Main-thread asynchronous tasks: QCoro coroutines that resume on the main thread. Cancellation is
// a shared token that a task checks after each co_await.
#include <QCoroTask>
#include <QCoroTimer>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "core/MainThread.h"
#include "core/SerialQueue.h"

namespace orbelline {

class TaskCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// Copies share one flag. cancel() may be called from any thread.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool isCancelled() const { return flag_->load(std::memory_order_acquire); }
  // Throws TaskCancelled when cancelled; call it after each co_await.
  void check() const {
    if (isCancelled()) throw TaskCancelled();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Sleeps on the main thread's event loop, then throws TaskCancelled if the token was cancelled.
QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancelToken token = {});

// Runs fn on queue and resumes the awaiting coroutine on the main thread with fn's result (or its
// exception). `co_await onQueue(engineQueue, [&] { return ...; })`.
// GCC 12 destroys a temporary lambda in a co_await operand twice: a lambda that captures values
// with destructors (shared_ptr, strings) must be a named local, moved in.
template <typename Fn>
class QueueAwaitable {
 public:
  using Result = std::invoke_result_t<Fn&>;
  QueueAwaitable(std::shared_ptr<SerialQueue> queue, Fn fn)
      : queue_(std::move(queue)), fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    queue_->async([this, handle] {
      try {
        if constexpr (std::is_void_v<Result>) {
          fn_();
        } else {
          result_.emplace(fn_());
        }
      } catch (...) {
        error_ = std::current_exception();
      }
      runOnMain([handle] { handle.resume(); });
    });
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  std::shared_ptr<SerialQueue> queue_;
  Fn fn_;
  std::conditional_t<std::is_void_v<Result>, std::monostate*, std::optional<Result>> result_{};
  std::exception_ptr error_;
};

template <typename Fn>
QueueAwaitable<Fn> onQueue(std::shared_ptr<SerialQueue> queue, Fn fn) {
  return QueueAwaitable<Fn>(std::move(queue), std::move(fn));
}

}  // namespace orbelline
