/*
 * Hashes a device by folding every field its equality compares into one seed, so equal devices
 * hash alike.
 */
#include "core/AudioInputDevice.h"

size_t std::hash<orbelline::AudioInputDevice>::operator()(
    const orbelline::AudioInputDevice& device) const noexcept {
  size_t seed = 0;
  // Shifting the old seed in makes the result depend on field order.
  auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<uint32_t>{}(device.id));
  mix(std::hash<std::string>{}(device.uid));
  mix(std::hash<std::string>{}(device.name));
  mix(device.channelNames.size());
  for (const auto& name : device.channelNames) mix(std::hash<std::string>{}(name));
  mix(std::hash<bool>{}(device.isBluetooth));
  return seed;
}
