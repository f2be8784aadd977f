#pragma once
// The three system-wide hot keys: id 1 Ctrl+Alt+R (start/stop), 2 Ctrl+Alt+M (switch the main
// picture), 3 Ctrl+Alt+C (move the small picture). A press queues the key's action as a new event
// on the main loop, so the native event handler returns at once. A combination another client
// holds stays dead without a message; the log names it ("Gyorsbillentyű foglalt: Ctrl+Alt+R").
//
// Main thread only: created, pressed and destroyed there.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/KeyGrabber.h"

namespace orbelline {

class HotKey {
 public:
  // Grabs combo through grabber (a dead key when that fails) and keeps the grab until destroyed.
  HotKey(uint32_t id, const KeyCombo& combo, std::function<void()> action,
         std::shared_ptr<KeyGrabber> grabber);
  ~HotKey();
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  uint32_t id() const { return id_; }
  const std::function<void()>& action() const { return action_; }
  // Whether the grab succeeded, i.e. whether presses can arrive at all.
  bool registered() const { return registered_; }

 private:
  uint32_t id_;
  std::function<void()> action_;
  std::shared_ptr<KeyGrabber> grabber_;
  bool registered_ = false;
};

// The three hot keys in the order of their ids over grabber (the session's, from the platform),
// each calling onPressed(id) on the main thread; empty when grabber is null.
std::vector<std::unique_ptr<HotKey>> makeStandardHotKeys(
    std::shared_ptr<KeyGrabber> grabber, std::function<void(uint32_t id)> onPressed);

}  // namespace orbelline
