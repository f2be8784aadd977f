/*
 * Runs a libpulse context on its own event thread and turns its callbacks into blocking waits for
 * other threads. The constructor connects and returns only with a ready context; after that,
 * callers take a Lock, start an operation and sleep in await() or waitUntil() until a callback
 * calls signal(). Both waits give up once the context is no longer good. Server events and
 * connection failures travel the other way, from libpulse through the static callbacks to the
 * stored handlers.
 */
#include "platform/pulse/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace orbelline {

PulseError::PulseError(const std::string& what, int code)
    : PlatformError(what + ": " + pa_strerror(code)), code_(code) {}

struct PulseConnectionCallbacks {
  static void stateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->onFailure_)
      self->onFailure_();
    self->signal();
  }

  static void subscribed(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                         void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    // One value carries both parts: a removed source arrives as 0x21, which splits into facility
    // 0x01 and type 0x20.
    if (self->onEvent_)
      self->onEvent_(static_cast<int>(type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK),
                     static_cast<int>(type & PA_SUBSCRIPTION_EVENT_TYPE_MASK), index);
  }
};

namespace {

struct Deadline {
  const PulseConnection* connection;
  bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  deadline->connection->signal();
}

void ignoreSuccess(pa_context*, int, void*) {}

}  // namespace

PulseConnection::PulseConnection(const std::string& threadName, int timeoutMs) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) throw PulseError("pa_threaded_mainloop_new", PA_ERR_INTERNAL);
  pa_threaded_mainloop_set_name(loop_, threadName.c_str());
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orbelline Live");
  if (!context_) {
    pa_threaded_mainloop_free(loop_);
    throw PulseError("pa_context_new", PA_ERR_INTERNAL);
  }
  pa_context_set_state_callback(context_, PulseConnectionCallbacks::stateChanged, this);
  pa_context_set_subscribe_callback(context_, PulseConnectionCallbacks::subscribed, this);

  int failure = 0;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    failure = pa_context_errno(context_);
  } else if (pa_threaded_mainloop_start(loop_) < 0) {
    failure = PA_ERR_INTERNAL;
  } else {
    // This scope must end before the stop below, which joins the event thread and would deadlock
    // if the lock were still held.
    Lock lock(*this);
    const bool ready = waitUntil(
        [this] {
          const pa_context_state_t state = pa_context_get_state(context_);
          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeoutMs);
    // waitUntil() also ends when the context dies, but then the condition holds, so false can only
    // mean that the time ran out.
    if (!ready) failure = PA_ERR_TIMEOUT;
    else if (pa_context_get_state(context_) != PA_CONTEXT_READY)
      failure = pa_context_errno(context_) ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
  }
  if (failure) {
    // The destructor does not run after a throwing constructor, so everything is released here.
    // With the event thread stopped first, the rest needs no lock.
    pa_threaded_mainloop_stop(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    throw PulseError("pa_context_connect", failure);
  }
}

PulseConnection::~PulseConnection() {
  {
    Lock lock(*this);
    // Disconnecting changes the state to terminated; with the callback still set, a deliberate
    // close would reach onFailure_ as a failure.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  pa_threaded_mainloop_stop(loop_);
  pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_) {
  pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

bool PulseConnection::isEventThread() const { return pa_threaded_mainloop_in_thread(loop_); }

bool PulseConnection::await(pa_operation* op) const {
  if (!op) return false;
  // The wait releases the lock while asleep and returns on a signal meant for any waiter, hence
  // the loop around it.
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && isGood())
    pa_threaded_mainloop_wait(loop_);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, int timeoutMs) const {
  Deadline deadline{this};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * 1000, deadlinePassed,
      &deadline);
  while (!done() && !deadline.passed && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
    pa_threaded_mainloop_wait(loop_);
  // The timer holds a pointer to deadline on this stack, so it must go before the function
  // returns.
  if (timer) api->time_free(timer);
  // Asked once more, so a condition met just as the time runs out counts as success; done() must
  // therefore bear repeated calls.
  return done();
}

void PulseConnection::signal() const { pa_threaded_mainloop_signal(loop_, 0); }

bool PulseConnection::isGood() const {
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

int PulseConnection::errorCode() const { return pa_context_errno(context_); }

void PulseConnection::subscribe(int mask,
                                std::function<void(int, int, uint32_t)> handler) {
  Lock lock(*this);
  onEvent_ = std::move(handler);
  if (pa_operation* op = pa_context_subscribe(
          context_, static_cast<pa_subscription_mask_t>(mask), ignoreSuccess, nullptr))
    pa_operation_unref(op);
}

// The handler is only stored: a failure that happened earlier is not replayed, so check isGood()
// afterwards where that matters.
void PulseConnection::setOnFailure(std::function<void()> handler) {
  Lock lock(*this);
  onFailure_ = std::move(handler);
}

}  // namespace orbelline
