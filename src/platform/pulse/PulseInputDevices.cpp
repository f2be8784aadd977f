#include "platform/pulse/PulseInputDevices.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/MainThread.h"
#include "core/SerialQueue.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseWatch.h"

namespace orbelline {

namespace {

// The process-wide connection for listing and watching devices.
//
// connectMutex_ serialises (re)connecting and guards connection_ and watching_; it is held while
// the connection's loop is locked, so no PulseAudio callback may take it. stateMutex_ guards the
// handler lists and what was last seen (lastDevices_, lastDefaultSink_); the watch's callbacks
// take it on the event thread, briefly, and never together with connectMutex_.
class DeviceMonitor {
 public:
  static DeviceMonitor& shared() {
    // Never destroyed: its event thread may still deliver while the process exits.
    static auto* monitor = new DeviceMonitor;
    return *monitor;
  }

  // The live connection, connecting (and watching, once someone observes) when there is none.
  // Throws PulseError.
  std::shared_ptr<PulseConnection> connection() {
    std::lock_guard guard(connectMutex_);
    return connectLocked();
  }

  void addHandler(bool forDevices, std::function<void()> handler) {
    {
      std::lock_guard guard(stateMutex_);
      (forDevices ? deviceHandlers_ : outputHandlers_).push_back(std::move(handler));
    }
    std::lock_guard guard(connectMutex_);
    if (watching_) return;
    watching_ = true;
    connection_.reset();  // the next connection is made with the watch
    try {
      connectLocked();
    } catch (const std::exception&) {
      scheduleReconnect();
    }
  }

 private:
  std::shared_ptr<PulseConnection> connectLocked() {
    if (connection_) {
      PulseConnection::Lock lock(*connection_);
      if (connection_->isGood()) return connection_;
    }
    connection_.reset();
    auto fresh = std::make_shared<PulseConnection>("orbl-devices");
    if (watching_) {
      watchServer(*fresh, PulseWatchHandlers{
                              [this](std::vector<PulseSourceInfo> sources) {
                                sourcesSeen(AudioDeviceList::inputDevicesFrom(sources));
                              },
                              [this](const std::string& sink) { defaultSinkSeen(sink); },
                              [this] { scheduleReconnect(); }});
    }
    connection_ = fresh;
    return connection_;
  }

  // Only a change of the list itself counts: sources also report volume and state changes, and a
  // capture starting on a source must not look like a new device.
  void sourcesSeen(std::vector<AudioInputDevice> devices) {
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard guard(stateMutex_);
      if (lastDevices_ && *lastDevices_ == devices) return;
      const bool first = !lastDevices_;
      lastDevices_ = std::move(devices);
      if (first) return;
      handlers = deviceHandlers_;
    }
    for (auto& handler : handlers) runOnMain(handler);
  }

  void defaultSinkSeen(const std::string& sink) {
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard guard(stateMutex_);
      if (lastDefaultSink_ && *lastDefaultSink_ == sink) return;
      const bool first = !lastDefaultSink_;
      lastDefaultSink_ = sink;
      if (first) return;
      handlers = outputHandlers_;
    }
    for (auto& handler : handlers) runOnMain(handler);
  }

  // After the server went away: tries again every two seconds. The new connection's first listing
  // is compared with the last one seen, so a change meanwhile still reaches the handlers.
  void scheduleReconnect() {
    retryQueue_->asyncAfter(2'000'000'000, [this] {
      try {
        connection();
      } catch (const std::exception&) {
        scheduleReconnect();
      }
    });
  }

  std::mutex connectMutex_;
  std::shared_ptr<PulseConnection> connection_;
  bool watching_ = false;

  std::mutex stateMutex_;
  std::vector<std::function<void()>> deviceHandlers_;
  std::vector<std::function<void()>> outputHandlers_;
  std::optional<std::vector<AudioInputDevice>> lastDevices_;
  std::optional<std::string> lastDefaultSink_;

  std::shared_ptr<SerialQueue> retryQueue_ =
      SerialQueue::make("orbellinelive.devices", QueuePriority::utility);
};

}  // namespace

namespace AudioDeviceList {

std::string channelName(int number, const std::string& positionName) {
  std::string text = "Input " + std::to_string(number);
  if (!positionName.empty()) text += " \u2013 " + positionName;
  return text;
}

std::vector<AudioInputDevice> inputDevicesFrom(const std::vector<PulseSourceInfo>& sources) {
  std::vector<AudioInputDevice> devices;
  for (const PulseSourceInfo& source : sources) {
    if (source.isMonitor || source.channels < 1 || source.name.empty()) continue;
    AudioInputDevice device;
    device.id = source.index;
    device.uid = source.name;
    device.name = source.description.empty() ? source.name : source.description;
    for (int i = 0; i < source.channels; ++i) {
      const auto index = static_cast<size_t>(i);
      device.channelNames.push_back(
          channelName(i + 1, index < source.positionNames.size() ? source.positionNames[index] : ""));
    }
    device.isBluetooth = source.bus == "bluetooth";
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<AudioInputDevice> inputDevices() {
  try {
    auto connection = DeviceMonitor::shared().connection();
    return inputDevicesFrom(listSources(*connection));
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<AudioInputDevice> microphone(const std::string& cameraName) {
  if (cameraNameKeys(cameraName).empty()) return std::nullopt;
  return cameraMicrophone(cameraName, inputDevices());
}

void observeChanges(std::function<void()> handler) {
  DeviceMonitor::shared().addHandler(true, std::move(handler));
}

void observeDefaultOutput(std::function<void()> handler) {
  DeviceMonitor::shared().addHandler(false, std::move(handler));
}

}  // namespace AudioDeviceList

namespace {

class PulseInputDevices : public InputDevices {
 public:
  std::vector<AudioInputDevice> inputDevices() override { return AudioDeviceList::inputDevices(); }
  std::optional<AudioInputDevice> microphone(const std::string& cameraName) override {
    return AudioDeviceList::microphone(cameraName);
  }
  void observeChanges(std::function<void()> handler) override {
    AudioDeviceList::observeChanges(std::move(handler));
  }
  void observeDefaultOutput(std::function<void()> handler) override {
    AudioDeviceList::observeDefaultOutput(std::move(handler));
  }
};

}  // namespace

std::shared_ptr<InputDevices> makePulseInputDevices() {
  return std::make_shared<PulseInputDevices>();
}

}  // namespace orbelline
