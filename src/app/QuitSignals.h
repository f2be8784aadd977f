#pragma once
// SIGTERM and SIGINT as requests to quit. The handler only writes the signal's number into a pipe
// (async-signal-safe); a socket notifier on the main thread reads it, logs it and calls
// onQuitRequested, which saves a running recording before quitting as the Quit command does.
//
// A second signal ends the process at once, from the handler itself, so a program stuck while
// saving still goes when asked twice: the handler appends one line to the log with write(2) (no
// locks, no allocation), restores the default action and raises the signal again. A recording
// still running is left as its work movie, which the next launch recovers.
//
// Main thread: install() and onQuitRequested. One instance per process.
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace orbelline {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers for SIGTERM and SIGINT; none when another instance lives. The log path
  // is taken now, for the handler's line.
  static std::unique_ptr<QuitSignals> install();
  ~QuitSignals() override;

  // Main thread, once per process (later signals end it at once): the signal's name, "SIGTERM".
  std::function<void(const std::string& signalName)> onQuitRequested;

 private:
  QuitSignals();
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
};

// The log line the handler writes for the second signal, formatted without the C library's
// date functions (which are not async-signal-safe): "2025-01-31 14:05:09 +0000 <message>\n".
// Writes at most size bytes into out and returns the length. Exposed for its test.
size_t formatSignalLogLine(char* out, size_t size, long long utcSeconds, const char* message);

}  // namespace orbelline
