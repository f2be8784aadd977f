#pragma once
// One connection to the PulseAudio server with an event thread of its own (libpulse's threaded
// main loop).
//
// Threads: libpulse runs every callback on the event thread with the loop's lock held. Any other
// thread makes libpulse calls on this context (and its streams) only while holding a Lock. The
// loop's lock is recursive, so code on the event thread may take a Lock too. Callbacks must not
// block; the only waits are made by other threads, through await() and waitUntil().
// Never hold another mutex while taking the loop's lock from outside the event thread if that
// mutex is also taken inside a callback (the callback would wait for it with the loop locked).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Errors.h"

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace orbelline {

// A libpulse failure: the text is the call that failed, a colon and pa_strerror(code); code() is
// the PulseAudio error code (PA_ERR_…).
class PulseError : public PlatformError {
 public:
  PulseError(const std::string& what, int code);
  int code() const { return code_; }

 private:
  int code_;
};

class PulseConnection {
 public:
  // Starts the event thread (its name shows in debuggers and top) and connects to the server named
  // by the environment (PULSE_SERVER, else the user's session server). Waits up to timeoutMs for
  // the connection. Throws PulseError.
  explicit PulseConnection(const std::string& threadName, int timeoutMs = 5000);
  // Disconnects and ends the event thread. Must not run on the event thread, nor while the caller
  // holds a Lock on this connection (the event thread could never take it to end).
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the loop's lock for its lifetime.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return loop_; }
  bool isEventThread() const;

  // With the lock held (not on the event thread): waits until the operation has completed or the
  // connection failed, then releases it. False when op is null or the connection failed.
  bool await(pa_operation* op) const;
  // With the lock held (not on the event thread): waits until done() is true, the connection fails
  // or timeoutMs pass. Whoever makes done() true calls signal(). True when done() holds.
  bool waitUntil(const std::function<bool()>& done, int timeoutMs) const;
  // Wakes the threads waiting in await() or waitUntil(); for callbacks.
  void signal() const;

  // With the lock held.
  bool isGood() const;
  // The context's last error code (PA_ERR_…); with the lock held.
  int errorCode() const;

  // Server events (pa_context_subscribe): mask is a pa_subscription_mask_t; the handler runs on the
  // event thread with the facility (PA_SUBSCRIPTION_EVENT_SOURCE, …), the event type
  // (PA_SUBSCRIPTION_EVENT_NEW, …) and the object's index. Set once, before events are wanted.
  void subscribe(int mask, std::function<void(int facility, int type, uint32_t index)> handler);
  // Runs on the event thread when the connection fails or is ended by the server. Set once, right
  // after construction.
  void setOnFailure(std::function<void()> handler);

 private:
  friend struct PulseConnectionCallbacks;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Both touched only with the loop's lock held.
  std::function<void(int, int, uint32_t)> onEvent_;
  std::function<void()> onFailure_;
};

}  // namespace orbelline
