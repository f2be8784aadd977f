#pragma once
// The screen access of a test: a screen source the test gives (its displays() and canCapture()
// answer for the session), every request's askAgain kept in order, and onRequest to act as the
// desktop portal's dialog (grant, refuse) before the answer is read from the source.
//
// Threads: the main thread, as the real one.
#include <functional>
#include <memory>
#include <vector>

#include "core/ScreenAccess.h"

namespace orbelline::test {

class FakeScreenAccess : public ScreenAccess {
 public:
  explicit FakeScreenAccess(std::shared_ptr<ScreenSource> screens) : screens(std::move(screens)) {}

  std::shared_ptr<ScreenSource> screens;
  std::vector<bool> requests;       // askAgain of each request, in order
  std::function<void()> onRequest;  // runs before the answer is read

  std::shared_ptr<ScreenSource> source() override { return screens; }
  QCoro::Task<bool> request(bool askAgain, RestoreTokenStore&) override {
    requests.push_back(askAgain);
    if (onRequest) onRequest();
    co_return screens->canCapture();
  }
};

}  // namespace orbelline::test
