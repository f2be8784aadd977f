#pragma once
// Watches a PulseAudio server for changes of its sources and of its default sink.
#include <functional>
#include <string>
#include <vector>

#include "platform/pulse/PulseDevices.h"

namespace orbelline {

class PulseConnection;

// Every handler runs on the connection's event thread with its lock held and must not block.
struct PulseWatchHandlers {
  // The full source list, once at the start and again after every burst of source events (a
  // source added, removed or changed). Bursts are merged: one listing runs at a time.
  std::function<void(std::vector<PulseSourceInfo>)> onSources;
  // The default sink's name, once at the start and again after every server event.
  std::function<void(const std::string&)> onDefaultSink;
  // The connection failed or was ended by the server.
  std::function<void()> onFailure;
};

// Subscribes the connection to source and server events. Call once per connection, before anything
// else subscribes; the watch lasts as long as the connection.
void watchServer(PulseConnection& connection, PulseWatchHandlers handlers);

}  // namespace orbelline
