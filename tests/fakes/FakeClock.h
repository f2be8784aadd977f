#pragma once
// A host clock the test drives: starts at a set time and moves only when told.
#include <atomic>
#include <cstdint>
#include <functional>

namespace orbelline::test {

class FakeClock {
 public:
  explicit FakeClock(int64_t startNs = 1'000'000'000) : nowNs_(startNs) {}
  int64_t nowNs() const { return nowNs_.load(); }
  double nowSeconds() const { return static_cast<double>(nowNs_.load()) * 1e-9; }
  void advanceNs(int64_t ns) { nowNs_ += ns; }
  void advanceSeconds(double seconds) { nowNs_ += static_cast<int64_t>(seconds * 1e9); }
  void setNs(int64_t ns) { nowNs_ = ns; }
  // For a services value or an object that takes a clock; the clock must outlive it.
  std::function<int64_t()> function() const {
    return [this] { return nowNs(); };
  }

 private:
  std::atomic<int64_t> nowNs_;
};

}  // namespace orbelline::test
