#pragma once
// One sound input device as the platform names it: a plain value that settings, the device list
// and an audio input share.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orbelline {

struct AudioInputDevice {
  uint32_t id = 0;                       // the source's index; names nothing once it is unplugged
  std::string uid;                       // the source's name, stable across runs: what settings keep
  std::string name;                      // the source's description
  std::vector<std::string> channelNames; // "Input 1 – Front Left", …; one per input channel
  bool isBluetooth = false;

  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

}  // namespace orbelline

template <>
struct std::hash<orbelline::AudioInputDevice> {
  size_t operator()(const orbelline::AudioInputDevice& device) const noexcept;
};
