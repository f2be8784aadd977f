#pragma once
// A key grabber that holds its grabs in a table: tests mark combinations as taken by another
// client and press grabbed keys by id.
#include <map>
#include <set>

#include "core/KeyGrabber.h"

namespace orbelline::test {

class FakeKeyGrabber : public KeyGrabber {
 public:
  GrabResult grab(uint32_t id, const KeyCombo& combo, std::function<void()> onPressed) override {
    if (takenKeysyms.count(combo.keysym)) return GrabResult::taken;
    grabs[id] = {combo, std::move(onPressed)};
    return GrabResult::grabbed;
  }
  void ungrab(uint32_t id) override { grabs.erase(id); }

  // What the X server would do on a press: call the grab's handler, if the key is grabbed.
  bool press(uint32_t id) {
    const auto it = grabs.find(id);
    if (it == grabs.end()) return false;
    it->second.onPressed();
    return true;
  }

  struct Grab {
    KeyCombo combo;
    std::function<void()> onPressed;
  };
  std::map<uint32_t, Grab> grabs;
  std::set<uint32_t> takenKeysyms;  // held by "another client"
};

}  // namespace orbelline::test
