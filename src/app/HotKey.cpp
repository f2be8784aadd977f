#include "app/HotKey.h"

#include "core/Log.h"
#include "core/MainThread.h"

namespace orbelline {

HotKey::HotKey(uint32_t id, const KeyCombo& combo, std::function<void()> action,
               std::shared_ptr<KeyGrabber> grabber)
    : id_(id), action_(std::move(action)), grabber_(std::move(grabber)) {
  if (!grabber_) return;
  // The press only queues the action: the event filter returns at once and the action runs as a
  // new event of the main loop.
  auto onPressed = [action = action_] {
    if (action) runOnMain(action);
  };
  switch (grabber_->grab(id_, combo, std::move(onPressed))) {
    case KeyGrabber::GrabResult::grabbed: registered_ = true; break;
    case KeyGrabber::GrabResult::taken: logLine("Gyorsbillentyű foglalt: " + combo.name); break;
    case KeyGrabber::GrabResult::noKey:
      logLine("Gyorsbillentyű nem állítható be: " + combo.name + " (nincs ilyen billentyű)");
      break;
  }
}

HotKey::~HotKey() {
  if (registered_) grabber_->ungrab(id_);
}

std::vector<std::unique_ptr<HotKey>> makeStandardHotKeys(
    std::shared_ptr<KeyGrabber> grabber, std::function<void(uint32_t id)> onPressed) {
  std::vector<std::unique_ptr<HotKey>> keys;
  if (!grabber) return keys;
  struct Standard {
    uint32_t id;
    KeyCombo combo;
  };
  const Standard standard[] = {
      {1, {0x72, true, true, "Ctrl+Alt+R"}},  // XK_r: start/stop
      {2, {0x6d, true, true, "Ctrl+Alt+M"}},  // XK_m: switch the main picture
      {3, {0x63, true, true, "Ctrl+Alt+C"}},  // XK_c: move the small picture
  };
  for (const Standard& key : standard) {
    auto action = [onPressed, id = key.id] {
      if (onPressed) onPressed(id);
    };
    keys.push_back(std::make_unique<HotKey>(key.id, key.combo, std::move(action), grabber));
  }
  return keys;
}

}  // namespace orbelline
