// One instance per user and display: a second start asks the first to come to the front and passes
// on its xdg-activation token (Wayland), so the compositor lets the window take the focus; what is
// not a plausible token is not passed on.
#include "ui/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QUuid>

#include <optional>
#include <thread>

#include "WidgetApp.h"

namespace orbelline::ui {
namespace {

class SingleInstanceTest : public test::WithWidgetApplication, public ::testing::Test {
 protected:
  ~SingleInstanceTest() override { qunsetenv("XDG_ACTIVATION_TOKEN"); }
  // Runs the event loop until the first instance heard a request, or a second passed.
  std::optional<QString> heard() {
    QElapsedTimer timer;
    timer.start();
    while (!activated && timer.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return activated;
  }
  const QString name = "orbelline-test-" + QUuid::createUuid().toString(QUuid::Id128);
  std::optional<QString> activated;
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToComeForwardWithItsToken) {
  SingleInstance first(name);
  ASSERT_TRUE(first.claim());
  first.onActivate = [this](const QString& token) { activated = token; };

  const struct {
    const char* environment;  // the second start's XDG_ACTIVATION_TOKEN; nullptr = none
    QString passed;
  } cases[] = {
      {nullptr, ""},
      {"kwin-1234_abcd", "kwin-1234_abcd"},
      {"two words", ""},  // not a token: the request still counts, without it
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "(none)");
    activated.reset();
    if (c.environment) {
      qputenv("XDG_ACTIVATION_TOKEN", c.environment);
    } else {
      qunsetenv("XDG_ACTIVATION_TOKEN");
    }
    // The second start's claim waits for the first's socket, which this thread serves: it runs
    // on a helper thread here.
    bool secondClaimed = true;
    std::thread second([&] { secondClaimed = SingleInstance(name).claim(); });
    const auto token = heard();
    second.join();
    EXPECT_FALSE(secondClaimed);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token, c.passed);
  }

  // Anything else that arrives does nothing.
  activated.reset();
  QLocalSocket other;
  other.connectToServer(name);
  ASSERT_TRUE(other.waitForConnected(1000));
  other.write("show\n");
  other.waitForBytesWritten(1000);
  EXPECT_FALSE(heard().has_value());
  // A request whose token is not plausible comes forward without it.
  QLocalSocket odd;
  odd.connectToServer(name);
  ASSERT_TRUE(odd.waitForConnected(1000));
  odd.write("activate tab\there\n");
  odd.waitForBytesWritten(1000);
  const auto token = heard();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "");
}

}  // namespace
}  // namespace orbelline::ui
