// The hot keys over a fake grab: the three standard combinations, presses delivered as new events
// of the main loop, a combination another client holds staying dead with one log line, and the
// grabs given back when the keys go.
#include "app/HotKey.h"
#include "platform/SystemKeyGrabber.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/FakeKeyGrabber.h"
#include "BenchEnv.h"
#include "core/Log.h"

namespace orbelline {
namespace {

using test::FakeKeyGrabber;

// A log file that does not exist yet gives an empty text, so a search for an expected line fails,
// while a check that a line is absent passes on it.
std::string logText() {
  std::ifstream file(logFilePath());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(HotKey, StandardKeysAreCtrlAltRMCWithIdsOneToThree) {
  test::application();
  auto grabber = std::make_shared<FakeKeyGrabber>();
  const auto keys = makeStandardHotKeys(grabber, [](uint32_t) {});
  // The loop below indexes keys[0] to keys[2], so a wrong count has to end the test here.
  ASSERT_EQ(keys.size(), 3u);
  const struct {
    uint32_t id;
    uint32_t keysym;
    const char* name;
  } expected[] = {{1, 'r', "Ctrl+Alt+R"}, {2, 'm', "Ctrl+Alt+M"}, {3, 'c', "Ctrl+Alt+C"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(keys[i]->id(), expected[i].id);
    EXPECT_TRUE(keys[i]->registered());
    // at() throws for an id that holds no grab, so a missing grab fails the test instead of
    // comparing against an empty combination.
    const auto& combo = grabber->grabs.at(expected[i].id).combo;
    EXPECT_EQ(combo.keysym, expected[i].keysym);
    EXPECT_TRUE(combo.control);
    EXPECT_TRUE(combo.alt);
    EXPECT_EQ(combo.name, expected[i].name);
  }
}

TEST(HotKey, APressRunsTheActionAsANewMainLoopEvent) {
  QCoreApplication& app = test::application();
  auto grabber = std::make_shared<FakeKeyGrabber>();
  std::vector<uint32_t> pressed;
  const auto keys = makeStandardHotKeys(grabber, [&](uint32_t id) { pressed.push_back(id); });
  ASSERT_TRUE(grabber->press(2));
  ASSERT_TRUE(grabber->press(1));
  EXPECT_TRUE(pressed.empty()) << "the grab's handler must return before the action runs";
  // Both actions were queued by the presses and run here, in press order: 2 came first, so the
  // list is {2, 1}.
  app.processEvents();
  EXPECT_EQ(pressed, (std::vector<uint32_t>{2, 1}));
}

TEST(HotKey, AKeyAnotherClientHoldsStaysDeadAndIsLoggedOnce) {
  test::ScopedHome home;
  QCoreApplication& app = test::application();
  auto grabber = std::make_shared<FakeKeyGrabber>();
  // 'm' is the keysym of id 2, so keys[1] is the refused one. It keeps its place in the list,
  // which still has three entries, and the ids of its neighbours do not shift.
  grabber->takenKeysyms = {'m'};
  std::vector<uint32_t> pressed;
  const auto keys = makeStandardHotKeys(grabber, [&](uint32_t id) { pressed.push_back(id); });
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_FALSE(keys[1]->registered());
  EXPECT_TRUE(keys[0]->registered());
  EXPECT_TRUE(keys[2]->registered());
  EXPECT_FALSE(grabber->press(2));
  EXPECT_TRUE(grabber->press(3));
  app.processEvents();
  EXPECT_EQ(pressed, (std::vector<uint32_t>{3}));
  const std::string log = logText();
  // The leading space and the final newline make this match the whole end of a log line, not just
  // a part of the message.
  EXPECT_NE(log.find(" Gyorsbillentyű foglalt: Ctrl+Alt+M\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Ctrl+Alt+R"), std::string::npos) << log;
}

TEST(HotKey, GrabsAreGivenBackWhenTheKeysGo) {
  test::application();
  auto grabber = std::make_shared<FakeKeyGrabber>();
  grabber->takenKeysyms = {'c'};
  auto keys = makeStandardHotKeys(grabber, [](uint32_t) {});
  // Three keys are made and 'c' is refused, which leaves two grabs to give back.
  EXPECT_EQ(grabber->grabs.size(), 2u);
  // Emptying the list destroys the keys. The test holds its own pointer to the grabber, so its
  // grabs can still be read afterwards.
  keys.clear();
  EXPECT_TRUE(grabber->grabs.empty());
}

TEST(HotKey, NoKeysWithoutAnX11Display) {
  test::application();  // a QCoreApplication: no X connection to grab on
  EXPECT_FALSE(makeKeyGrabber(SessionKind::x11));
  // A null grabber gives an empty list, not three unregistered keys as a refused combination
  // would.
  EXPECT_TRUE(makeStandardHotKeys(nullptr, [](uint32_t) {}).empty());
}

}  // namespace
}  // namespace orbelline
