/*
 * Asks the PulseAudio server about sources, sinks and defaults and returns the answers as plain
 * values that outlive libpulse's own structures. Each query takes the connection's lock, passes a
 * record on its own stack as userdata and sleeps in await() while callbacks on the event thread
 * fill that record and signal. The lock is held again when await() returns, so the record can be
 * read without further guarding. A lost connection becomes a PulseError, whereas a name the server
 * does not know becomes an empty result.
 */
#include "platform/pulse/PulseDevices.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include "platform/pulse/PulseConnection.h"

namespace orbelline {

namespace {

// libpulse's own display names are translated with the user's locale; the application's texts are
// English, so the names are spelled here. Auxiliary positions carry only a number, which says less
// than the input's own number, so they count as unnamed.
std::string englishPositionName(pa_channel_position_t position) {
  switch (position) {
    case PA_CHANNEL_POSITION_MONO: return "Mono";
    case PA_CHANNEL_POSITION_FRONT_LEFT: return "Front Left";
    case PA_CHANNEL_POSITION_FRONT_RIGHT: return "Front Right";
    case PA_CHANNEL_POSITION_FRONT_CENTER: return "Front Center";
    case PA_CHANNEL_POSITION_REAR_CENTER: return "Rear Center";
    case PA_CHANNEL_POSITION_REAR_LEFT: return "Rear Left";
    case PA_CHANNEL_POSITION_REAR_RIGHT: return "Rear Right";
    case PA_CHANNEL_POSITION_LFE: return "Low Frequency Emitter";
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return "Front Left-of-center";
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return "Front Right-of-center";
    case PA_CHANNEL_POSITION_SIDE_LEFT: return "Side Left";
    case PA_CHANNEL_POSITION_SIDE_RIGHT: return "Side Right";
    case PA_CHANNEL_POSITION_TOP_CENTER: return "Top Center";
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: return "Top Front Center";
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: return "Top Front Left";
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: return "Top Front Right";
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER: return "Top Rear Center";
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return "Top Rear Left";
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return "Top Rear Right";
    default: return {};
  }
}

}  // namespace

// Copies every string, because libpulse's structure is valid only during the callback that
// delivers it. Null strings become empty ones.
PulseSourceInfo pulseSourceInfoFrom(const pa_source_info& info) {
  PulseSourceInfo result;
  result.index = info.index;
  result.name = info.name ? info.name : "";
  result.description = info.description ? info.description : "";
  result.rateHz = info.sample_spec.rate;
  result.channels = info.sample_spec.channels;
  // Both lists grow together, one entry per mapped channel, so an index means the same channel in
  // each. A map of front-left and aux0 gives the keys "front-left", "aux0" and the names "Front
  // Left", "".
  for (int i = 0; i < info.channel_map.channels; ++i) {
    const pa_channel_position_t position = info.channel_map.map[i];
    const char* key = pa_channel_position_to_string(position);
    result.positionKeys.emplace_back(key ? key : "");
    result.positionNames.push_back(englishPositionName(position));
  }
  // A source that monitors no sink carries PA_INVALID_INDEX here.
  result.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  if (const char* bus = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS)) result.bus = bus;
  return result;
}

namespace {

// Filled on the event thread and read by the asking thread, both with the loop's lock held.
struct SourceQuery {
  const PulseConnection* connection;
  std::vector<PulseSourceInfo> sources;
};

void sourceArrived(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  // Two sources make three calls: one for each with eol 0, then a last one without a source. eol
  // is positive at the end of the list and negative on an error; either way the waiter must be
  // woken, or it would sleep on.
  if (eol) {
    query->connection->signal();
    return;
  }
  if (info) query->sources.push_back(pulseSourceInfoFrom(*info));
}

// Call with the lock still held after await(): it tells a lost connection from an answer that is
// merely empty.
void requireGood(const PulseConnection& connection, const char* what) {
  if (!connection.isGood()) throw PulseError(what, connection.errorCode());
}

}  // namespace

std::vector<PulseSourceInfo> listSources(const PulseConnection& connection) {
  PulseConnection::Lock lock(connection);
  SourceQuery query{&connection, {}};
  const bool done = connection.await(
      pa_context_get_source_info_list(connection.context(), sourceArrived, &query));
  requireGood(connection, "pa_context_get_source_info_list");
  // Reached when the connection is good but the request could not even be issued (a null
  // operation).
  if (!done) throw PulseError("pa_context_get_source_info_list", connection.errorCode());
  // The explicit move matters: sources is a member of a local, which a plain return would copy.
  return std::move(query.sources);
}

std::optional<PulseSourceInfo> sourceByName(const PulseConnection& connection,
                                            const std::string& name) {
  PulseConnection::Lock lock(connection);
  SourceQuery query{&connection, {}};
  // The result of await() is not needed: an unknown name is answered by the closing call alone,
  // which leaves the list empty, and a lost connection is caught by the next line.
  connection.await(pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                                      sourceArrived, &query));
  requireGood(connection, "pa_context_get_source_info_by_name");
  if (query.sources.empty()) return std::nullopt;
  return std::move(query.sources.front());
}

PulseServerDefaults serverDefaults(const PulseConnection& connection) {
  struct Query {
    const PulseConnection* connection;
    PulseServerDefaults defaults;
  } query{&connection, {}};
  PulseConnection::Lock lock(connection);
  connection.await(pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (info) {
          q->defaults.defaultSink = info->default_sink_name ? info->default_sink_name : "";
          q->defaults.defaultSource = info->default_source_name ? info->default_source_name : "";
        }
        // Server info comes in a single call with no end marker, so this signals even when info is
        // null, and both names then stay empty.
        q->connection->signal();
      },
      &query));
  requireGood(connection, "pa_context_get_server_info");
  return query.defaults;
}

std::optional<std::string> monitorOfSink(const PulseConnection& connection,
                                         const std::string& sinkName) {
  struct Query {
    const PulseConnection* connection;
    std::optional<std::string> monitor;
  } query{&connection, {}};
  PulseConnection::Lock lock(connection);
  connection.await(pa_context_get_sink_info_by_name(
      connection.context(), sinkName.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (eol) {
          q->connection->signal();
          return;
        }
        // Stays unset for an unknown sink and also for one that reports no monitor name.
        if (info && info->monitor_source_name) q->monitor = info->monitor_source_name;
      },
      &query));
  requireGood(connection, "pa_context_get_sink_info_by_name");
  return query.monitor;
}

}  // namespace orbelline
