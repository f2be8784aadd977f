// The hot keys on the bench's X server: synthetic key presses (XTEST, as xdotool sends them)
// reach the grabs on the root window in every lock state and while our own window has the focus, a
// held key does not repeat, and a combination that another client holds stays dead.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "BenchEnv.h"
#include "app/HotKey.h"
#include "platform/SystemKeyGrabber.h"
#include "core/Log.h"

namespace orbelline {
namespace {

using test::runShell;

// A QGuiApplication on the bench's display (the tests' environment asks for offscreen).
QGuiApplication& guiApplication() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Lets the event loop run for about durationMs.
void spin(int durationMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < durationMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class HotKeyOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    guiApplication();
    keys = makeStandardHotKeys(makeKeyGrabber(currentSessionKind()), [this](uint32_t id) { pressed.push_back(id); });
    ASSERT_EQ(keys.size(), 3u);
  }
  // Sends the xdotool command and waits for what it delivers.
  std::vector<uint32_t> pressesAfter(const std::string& xdotool) {
    pressed.clear();
    EXPECT_EQ(runShell("xdotool " + xdotool), 0);
    spin(400);
    return pressed;
  }

  std::vector<std::unique_ptr<HotKey>> keys;
  std::vector<uint32_t> pressed;
};

TEST_F(HotKeyOnX11, EachCombinationReachesItsKeyInEveryLockState) {
  for (const auto& key : keys) EXPECT_TRUE(key->registered());
  const struct {
    const char* name;
    const char* toggle;  // pressed before and after the case
  } lockStates[] = {{"no locks", nullptr}, {"NumLock", "Num_Lock"}, {"CapsLock", "Caps_Lock"}};
  for (const auto& state : lockStates) {
    SCOPED_TRACE(state.name);
    if (state.toggle) {
      ASSERT_EQ(runShell(std::string("xdotool key ") + state.toggle), 0);
    }
    EXPECT_EQ(pressesAfter("key ctrl+alt+r"), (std::vector<uint32_t>{1}));
    EXPECT_EQ(pressesAfter("key ctrl+alt+m"), (std::vector<uint32_t>{2}));
    EXPECT_EQ(pressesAfter("key ctrl+alt+c"), (std::vector<uint32_t>{3}));
    EXPECT_TRUE(pressesAfter("key ctrl+r").empty());
    if (state.toggle) {
      ASSERT_EQ(runShell(std::string("xdotool key ") + state.toggle), 0);
    }
  }
}

TEST_F(HotKeyOnX11, AKeyHeldDownFiresOnce) {
  // Long enough for the server's auto-repeat (660 ms delay) to send repeats.
  EXPECT_EQ(pressesAfter("keydown ctrl+alt+r sleep 1.5 keyup ctrl+alt+r"),
            (std::vector<uint32_t>{1}));
  EXPECT_EQ(pressesAfter("key ctrl+alt+r"), (std::vector<uint32_t>{1}));
}

TEST_F(HotKeyOnX11, KeysFireWhileOurOwnWindowHasTheFocus) {
  // After a recording the application's window comes back active; the keys must still work.
  QWindow window;
  window.resize(200, 150);
  window.show();
  ASSERT_EQ(runShell("xdotool windowfocus --sync " + std::to_string(window.winId())), 0);
  spin(200);
  // Twice: a release that went to the window would also leave the key "held down".
  EXPECT_EQ(pressesAfter("key ctrl+alt+r"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(pressesAfter("key ctrl+alt+r"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(pressesAfter("key ctrl+alt+m"), (std::vector<uint32_t>{2}));
}

TEST_F(HotKeyOnX11, GrabsAreGivenBackWhenTheKeysGo) {
  keys.clear();
  EXPECT_TRUE(pressesAfter("key ctrl+alt+r").empty());
  keys = makeStandardHotKeys(makeKeyGrabber(currentSessionKind()), [this](uint32_t id) { pressed.push_back(id); });
  EXPECT_EQ(pressesAfter("key ctrl+alt+r"), (std::vector<uint32_t>{1}));
}

// Another X client grabs Ctrl+Alt+C first (in every lock state, as we would).
class OtherClientGrab {
 public:
  explicit OtherClientGrab(uint8_t keycode) : keycode_(keycode) {
    connection_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    for (int lock : {0, 2, 16, 18}) {  // none, Lock, Mod2 (NumLock), both
      xcb_grab_key(connection_, 1, root_,
                   static_cast<uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | lock), keycode_,
                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~OtherClientGrab() { xcb_disconnect(connection_); }

 private:
  uint8_t keycode_;
  xcb_connection_t* connection_;
  xcb_window_t root_;
};

uint8_t keycodeOf(const char* key) {
  const std::string command =
      std::string("xmodmap -pke | awk '$4 == \"") + key + "\" {print $2; exit}'";
  FILE* pipe = popen(command.c_str(), "r");
  int keycode = 0;
  if (pipe) {
    if (fscanf(pipe, "%d", &keycode) != 1) keycode = 0;
    pclose(pipe);
  }
  return static_cast<uint8_t>(keycode);
}

TEST(HotKeyTaken, ACombinationAnotherClientHoldsStaysDeadWithOneLogLine) {
  test::ScopedHome home;
  guiApplication();
  const uint8_t keycode = keycodeOf("c");
  ASSERT_NE(keycode, 0);
  OtherClientGrab other(keycode);
  std::vector<uint32_t> pressed;
  auto keys = makeStandardHotKeys(makeKeyGrabber(currentSessionKind()), [&](uint32_t id) { pressed.push_back(id); });
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_TRUE(keys[0]->registered());
  EXPECT_FALSE(keys[2]->registered());
  ASSERT_EQ(runShell("xdotool key ctrl+alt+c key ctrl+alt+r"), 0);
  spin(400);
  EXPECT_EQ(pressed, (std::vector<uint32_t>{1}));

  std::ifstream file(logFilePath());
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_NE(log.str().find(" Gyorsbillentyű foglalt: Ctrl+Alt+C\n"), std::string::npos)
      << log.str();
}

}  // namespace
}  // namespace orbelline
