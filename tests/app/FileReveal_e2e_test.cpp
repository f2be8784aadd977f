// Revealing a file on a private session bus: through a file manager's ShowItems when one owns
// org.freedesktop.FileManager1, else (and when it answers with an error) by opening the folder,
// seen through a stand-in xdg-open. On the bench's X display, as the application runs (the
// offscreen platform cannot open documents).
#include "app/FileReveal.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "BenchEnv.h"

namespace orbelline {
namespace {

namespace fs = std::filesystem;

// A private bus daemon, an xdg-open that writes its argument into a file, and the application,
// all set up once for the process (Qt keeps its session bus connection).
struct Desktop {
  test::TempDir dir;
  fs::path openedFile = dir.path() / "opened.txt";
  pid_t busPid = 0;

  Desktop() {
    const fs::path xdgOpen = dir.path() / "xdg-open";
    std::ofstream(xdgOpen) << "#!/bin/sh\necho \"$1\" >> '" << openedFile.string() << "'\n";
    fs::permissions(xdgOpen, fs::perms::owner_all);
    setenv("PATH", (dir.path().string() + ":" + getenv("PATH")).c_str(), 1);

    FILE* daemon =
        popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    char address[512] = {};
    if (daemon && fgets(address, sizeof address, daemon)) {
      address[strcspn(address, "\n")] = 0;
      setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
      if (fscanf(daemon, "%d", &busPid) != 1) busPid = 0;
    }
    if (daemon) pclose(daemon);

    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    new QGuiApplication(argc, argv);  // kept to the end, as the process's application
  }
  ~Desktop() {
    if (busPid > 0) kill(busPid, SIGTERM);
  }

  std::string opened() const {
    std::ifstream file(openedFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

// Answers ShowItems, with an error when told to.
class FakeFileManager : public QDBusVirtualObject {
 public:
  bool fail = false;
  QStringList shownUris;
  QString startupId;
  int calls = 0;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "ShowItems") return false;
    ++calls;
    shownUris = message.arguments().value(0).toStringList();
    startupId = message.arguments().value(1).toString();
    connection.send(fail ? message.createErrorReply("org.freedesktop.DBus.Error.Failed", "no")
                         : message.createReply());
    return true;
  }
};

// Runs the event loop until done() or about 5 s.
template <typename Done>
void spinUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(FileReveal, ShowsTheFileThroughTheFileManagerOrOpensItsFolder) {
  test::ScopedHome home;
  Desktop& bench = desktop();
  ASSERT_GT(bench.busPid, 0) << "no dbus-daemon";
  const fs::path folder = bench.dir.path() / "My Desktop";
  fs::create_directories(folder);
  const QString file =
      QString::fromStdString((folder / "Orbelline Live 1 (recovered).mp4").string());
  const std::string folderUrl =
      QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString(QUrl::FullyEncoded).toStdString();

  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  FakeFileManager manager;
  ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));

  // A file manager on the bus shows the file selected.
  revealInFileManager(file);
  spinUntil([&] { return manager.calls == 1; });
  ASSERT_EQ(manager.calls, 1);
  EXPECT_EQ(manager.shownUris, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
  EXPECT_TRUE(manager.shownUris.value(0).endsWith("Orbelline%20Live%201%20(recovered).mp4"));
  EXPECT_EQ(manager.startupId, "");
  QCoreApplication::processEvents();
  EXPECT_EQ(bench.opened(), "");

  // One that answers with an error: the folder opens instead.
  manager.fail = true;
  revealInFileManager(file);
  spinUntil([&] { return !bench.opened().empty(); });
  EXPECT_EQ(bench.opened(), folderUrl + "\n");

  // None at all: the folder opens.
  fs::remove(bench.openedFile);
  ASSERT_TRUE(bus.unregisterService("org.freedesktop.FileManager1"));
  revealInFileManager(file);
  spinUntil([&] { return !bench.opened().empty(); });
  EXPECT_EQ(bench.opened(), folderUrl + "\n");
  EXPECT_EQ(manager.calls, 2);
  bus.unregisterObject("/org/freedesktop/FileManager1");
}

}  // namespace
}  // namespace orbelline
