/*
 * Shows a file by asking the session bus's file manager to select it, with opening the containing
 * folder as the fallback. revealInFileManager() takes the fallback at once when there is no bus or
 * no file manager on offer, and later, from the reply handler, when the call returns an error.
 * desktopFileReveal() wraps the same function for callers that hold a FileReveal.
 */
#include "app/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "core/Log.h"

namespace orbelline {
namespace {

// Serves as both the service name and the interface name of the call.
const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
// A file manager that is started for the call may take a few seconds to come up.
constexpr int showItemsTimeoutMs = 10000;

void openContainingFolder(const QString& filePath) {
  const QString folder = QFileInfo(filePath).absolutePath();
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
    logLine("A mappa nem nyitható meg: " + folder.toStdString());
  }
}

// Asks the bus daemon, not the file manager, so nothing is started here. A failed
// activatable-names query counts as not offered.
bool fileManagerOffered(QDBusConnection& bus) {
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return false;
  if (daemon->isServiceRegistered(fileManagerService)) return true;
  const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(fileManagerService);
}

}  // namespace

void revealInFileManager(const QString& filePath) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !fileManagerOffered(bus)) {
    openContainingFolder(filePath);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"), fileManagerService,
      QStringLiteral("ShowItems"));
  // ShowItems expects a list of URIs and then a string, so both arguments must be present in this
  // order. Encoding turns a space in the name into %20.
  call << QStringList{QUrl::fromLocalFile(QFileInfo(filePath).absoluteFilePath())
                          .toString(QUrl::FullyEncoded)}
       << QString();  // no startup notification id
  // Asynchronous, so that a slow file manager never holds up the window; an error answer falls
  // back to the folder.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, showItemsTimeoutMs));
  // The path is captured by value because this function has returned by the time the reply
  // arrives.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [filePath](QDBusPendingCallWatcher* finished) {
                     if (finished->isError()) {
                       logLine("Fájlkezelő nem válaszolt (" +
                               finished->error().message().toStdString() + "), mappa megnyitása");
                       openContainingFolder(filePath);
                     }
                     // The watcher has no parent, so it must free itself; deferred because it is
                     // still emitting this signal.
                     finished->deleteLater();
                   });
}

std::shared_ptr<FileReveal> desktopFileReveal() {
  struct Desktop : FileReveal {
    void reveal(const QString& filePath) override { revealInFileManager(filePath); }
  };
  return std::make_shared<Desktop>();
}

}  // namespace orbelline
