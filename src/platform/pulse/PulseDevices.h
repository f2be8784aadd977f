#pragma once
// Queries of the PulseAudio server's devices, as plain values. Every function takes the
// connection's lock itself and waits for the server's answer, so none may run on the connection's
// event thread. They throw PulseError when the connection fails while asking.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pa_source_info;

namespace orbelline {

class PulseConnection;

struct PulseSourceInfo {
  uint32_t index = 0;         // the server's index; a re-plugged device gets a new one
  std::string name;           // the stable name ("alsa_input.usb-…", "bench_mic2")
  std::string description;    // the name shown to people
  uint32_t rateHz = 0;
  int channels = 0;
  // Per channel, libpulse's position key ("front-left", "mono", "aux0", …) and its English display
  // name ("Front Left"; empty for positions without a name: auxiliary or invalid ones).
  std::vector<std::string> positionKeys;
  std::vector<std::string> positionNames;
  bool isMonitor = false;     // the monitor of a sink (what the sink plays)
  std::string bus;            // the proplist's "device.bus" ("usb", "bluetooth", "pci", …)
};

struct PulseServerDefaults {
  std::string defaultSink;
  std::string defaultSource;
};

// The plain value of libpulse's description of a source.
PulseSourceInfo pulseSourceInfoFrom(const pa_source_info& info);

// Every source, in the server's order.
std::vector<PulseSourceInfo> listSources(const PulseConnection& connection);
// The source with this name, or none when the server has no such source.
std::optional<PulseSourceInfo> sourceByName(const PulseConnection& connection,
                                            const std::string& name);
PulseServerDefaults serverDefaults(const PulseConnection& connection);
// The name of the monitor source of the sink with this name, or none when there is no such sink.
std::optional<std::string> monitorOfSink(const PulseConnection& connection,
                                         const std::string& sinkName);

}  // namespace orbelline
