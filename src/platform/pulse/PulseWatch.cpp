#include "platform/pulse/PulseWatch.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <memory>

#include "platform/pulse/PulseConnection.h"

namespace orbelline {

namespace {

// Lives as long as the connection's event handler holds it; touched only on the event thread. The
// context cancels its operations (without calling back) when it goes, so the callbacks may refer
// to it by plain pointer.
struct WatchState {
  PulseConnection* connection;
  PulseWatchHandlers handlers;
  bool listing = false;     // a source listing is in flight
  bool listAgain = false;   // an event arrived while listing
  std::vector<PulseSourceInfo> pending;
};

void listSourcesNow(WatchState* state);

void sourceArrived(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* state = static_cast<WatchState*>(userdata);
  if (!eol) {
    if (info) state->pending.push_back(pulseSourceInfoFrom(*info));
    return;
  }
  state->listing = false;
  if (eol > 0 && state->handlers.onSources) state->handlers.onSources(std::move(state->pending));
  state->pending.clear();
  if (state->listAgain) listSourcesNow(state);
}

void listSourcesNow(WatchState* state) {
  if (state->listing) {
    state->listAgain = true;
    return;
  }
  state->listing = true;
  state->listAgain = false;
  state->pending.clear();
  pa_operation* op =
      pa_context_get_source_info_list(state->connection->context(), sourceArrived, state);
  if (!op) {
    state->listing = false;
    return;
  }
  pa_operation_unref(op);
}

void serverInfoArrived(pa_context*, const pa_server_info* info, void* userdata) {
  auto* state = static_cast<WatchState*>(userdata);
  if (info && state->handlers.onDefaultSink)
    state->handlers.onDefaultSink(info->default_sink_name ? info->default_sink_name : "");
}

void askServerInfo(WatchState* state) {
  if (pa_operation* op =
          pa_context_get_server_info(state->connection->context(), serverInfoArrived, state))
    pa_operation_unref(op);
}

}  // namespace

void watchServer(PulseConnection& connection, PulseWatchHandlers handlers) {
  auto state = std::make_shared<WatchState>();
  state->connection = &connection;
  state->handlers = std::move(handlers);
  if (state->handlers.onFailure) connection.setOnFailure(state->handlers.onFailure);
  connection.subscribe(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER,
                       [state](int facility, int, uint32_t) {
                         if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) listSourcesNow(state.get());
                         else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
                           askServerInfo(state.get());
                       });
  PulseConnection::Lock lock(connection);
  listSourcesNow(state.get());
  askServerInfo(state.get());
}

}  // namespace orbelline
