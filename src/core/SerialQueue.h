#pragma once
// A serial work queue on one thread of its own: work items run one at a time in the order they
// were submitted. Stands in for the platform's dispatch queues; labels follow "orbellinelive." +
// role ("orbellinelive.engine", "orbellinelive.frames", ...).
//
// Thread affinity: any thread may submit work; the work runs on the queue's thread only.
// The queue's one mutex guards its pending work and timed entries; it is never held while work runs.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orbelline {

enum class QueuePriority { userInteractive, userInitiated, utility, background };

class QueueTimer;

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label, QueuePriority priority = QueuePriority::userInitiated);
  // Runs the work already submitted, drops timed work and timers, then joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  static std::shared_ptr<SerialQueue> make(std::string label,
                                           QueuePriority priority = QueuePriority::userInitiated) {
    return std::make_shared<SerialQueue>(std::move(label), priority);
  }

  const std::string& label() const { return label_; }
  // True on the queue's own thread.
  bool isCurrent() const;

  void async(std::function<void()> work);
  // Runs work on the queue and waits for it. Called on the queue itself, it runs work at once
  // (a real dispatch queue would deadlock there).
  void sync(const std::function<void()>& work);
  // Runs work once, no earlier than delayNs nanoseconds from now.
  void asyncAfter(int64_t delayNs, std::function<void()> work);

  // A strict repeating timer on this queue: the n-th fire is due at firstFireNs + n x periodNs
  // (host-clock nanoseconds, see hostNowNs), independent of how late earlier fires ran. A fire may
  // run up to leewayNs late. Fires that fall due while the queue is busy are merged into one, and
  // the schedule stays on its grid. The timer stops when cancelled or when its handle is dropped.
  std::shared_ptr<QueueTimer> makeTimer(int64_t firstFireNs, int64_t periodNs, int64_t leewayNs,
                                        std::function<void()> handler);

  // The queue whose thread is running the caller, or null.
  static SerialQueue* current();

 private:
  friend class QueueTimer;
  // What the queue's thread works on. Shared with the thread, so that a queue whose last owner lets
  // go from inside one of its own work items can end its thread without touching freed memory.
  struct State {
    std::mutex mutex;  // guards work, timed, stopping
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    std::multimap<int64_t, std::function<void()>> timed;  // due time (host ns) -> work
    bool stopping = false;
  };
  static void run(SerialQueue* queue, std::shared_ptr<State> state, std::string label,
                  QueuePriority priority);
  void scheduleAt(int64_t dueNs, std::function<void()> work);

  const std::string label_;
  const QueuePriority priority_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// Handle of a repeating timer. cancel() may be called from any thread; once it returns, the handler
// will not start again (a fire already running finishes).
class QueueTimer : public std::enable_shared_from_this<QueueTimer> {
 public:
  QueueTimer(std::weak_ptr<SerialQueue> queue, int64_t firstFireNs, int64_t periodNs,
             int64_t leewayNs, std::function<void()> handler);
  ~QueueTimer();
  void cancel();
  bool isCancelled() const;
  int64_t periodNs() const { return periodNs_; }
  // Number of scheduled fires merged away because the queue was too late for them.
  int64_t missedFires() const;

 private:
  friend class SerialQueue;
  void arm(int64_t dueNs);
  void fire(int64_t dueNs);

  std::weak_ptr<SerialQueue> queue_;
  SerialQueue* queueRaw_;
  const int64_t firstFireNs_;
  const int64_t periodNs_;
  const int64_t leewayNs_;
  std::function<void()> handler_;  // only called on the queue
  mutable std::mutex mutex_;       // guards cancelled_, missed_
  bool cancelled_ = false;
  int64_t missed_ = 0;
};

// Waits for a set of work items to finish, like a dispatch group.
class DispatchGroup {
 public:
  void enter();
  void leave();
  // Waits until every enter() is balanced by leave(); false when timeoutNs passed first
  // (a negative timeout waits forever).
  bool wait(int64_t timeoutNs = -1);
  // Runs work on queue once the group is empty (at once if it is empty now).
  void notify(const std::shared_ptr<SerialQueue>& queue, std::function<void()> work);

 private:
  std::mutex mutex_;  // guards count_ and notifications_
  std::condition_variable empty_;
  int count_ = 0;
  std::vector<std::pair<std::weak_ptr<SerialQueue>, std::function<void()>>> notifications_;
};

}  // namespace orbelline
