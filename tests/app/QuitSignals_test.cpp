// Quit signals: the first SIGTERM reaches the main loop as a quit request with its name; the line
// the handler writes for a second signal carries the log's time stamp (formatted without the C
// library's date functions). The second signal's end of the process is the whole-program test's
// (bench/faults/quit-signals.sh).
#include "app/QuitSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <signal.h>

#include <string>
#include <vector>

#include "BenchEnv.h"
#include "core/Log.h"

using namespace orbelline;

TEST(QuitSignals, TheSecondSignalsLogLineHasTheLogsTimeStamp) {
  struct Case {
    long long seconds;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01 00:00:00 +0000 x\n"},
      {951782400, "2000-02-29 00:00:00 +0000 x\n"},  // a leap day of a century's leap year
      {1738332309, "2025-01-31 14:05:09 +0000 x\n"},
      {4107542399, "2100-02-28 23:59:59 +0000 x\n"},  // 2100 is no leap year
  };
  for (const Case& c : cases) {
    char line[64];
    const size_t length = formatSignalLogLine(line, sizeof line, c.seconds, "x");
    EXPECT_EQ(std::string(line, length), c.expected);
    EXPECT_EQ(std::string(line, length).substr(0, 26), logStampText(c.seconds) + " ");
  }
  // A message too long for the buffer is cut, and the line still ends in a line feed.
  char small[30];
  const size_t length = formatSignalLogLine(small, sizeof small, 0, "a long message that is cut");
  EXPECT_EQ(length, sizeof small);
  EXPECT_EQ(small[length - 1], '\n');
}

TEST(QuitSignals, TheFirstSignalIsAQuitRequestOnTheMainThread) {
  test::ScopedHome home;
  test::application();
  std::unique_ptr<QuitSignals> quit = QuitSignals::install();
  ASSERT_TRUE(quit);
  EXPECT_FALSE(QuitSignals::install());  // one per process
  std::vector<std::string> requests;
  quit->onQuitRequested = [&](const std::string& name) { requests.push_back(name); };
  ASSERT_EQ(::raise(SIGTERM), 0);
  QElapsedTimer timer;
  timer.start();
  while (requests.empty() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(requests, std::vector<std::string>{"SIGTERM"});
}
