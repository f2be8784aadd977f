#include "core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <deque>
#include <mutex>

#include "core/MainStandIn.h"

namespace orbelline {
namespace {

// The work handed to the main thread, in order. The work goes through this list, under its own
// lock, rather than inside Qt's event, and the event is made by Qt from a method's name: Qt's
// locks are not visible to ThreadSanitizer, so what one thread writes and the main thread reads
// must not pass through Qt. Each runOnMain posts one call that runs whatever is pending.
std::mutex pendingMutex;
std::deque<std::function<void()>> pending;  // guarded by pendingMutex

// Lives on the main thread for the rest of the process.
class MainDrain : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void runPending() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(pendingMutex);
        if (pending.empty()) return;
        fn = std::move(pending.front());
        pending.pop_front();
      }
      fn();
    }
  }
};

MainDrain* mainDrain(QCoreApplication* app) {
  static MainDrain* const drain = [app] {
    auto* made = new MainDrain;
    made->moveToThread(app->thread());
    return made;
  }();
  return drain;
}

}  // namespace

std::unique_lock<std::recursive_mutex> holdMainStandIn() {
  static std::recursive_mutex standIn;
  return std::unique_lock(standIn);
}

void runOnMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    auto hold = holdMainStandIn();
    fn();
    return;
  }
  {
    std::lock_guard lock(pendingMutex);
    pending.push_back(std::move(fn));
  }
  QMetaObject::invokeMethod(mainDrain(app), "runPending", Qt::QueuedConnection);
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace orbelline

#include "MainThread.moc"
