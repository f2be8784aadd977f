#include "ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace orbelline::ui {

namespace {
constexpr int answerTimeoutMs = 1000;
const QByteArray activateRequest = "activate\n";
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
  // The display is part of the name: a second desktop session of the same user gets its own window.
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  display.replace('/', '_');
  return QStringLiteral("orbelline-live-%1-%2").arg(getuid()).arg(display);
}

bool SingleInstance::claim() {
  QLocalSocket probe;
  probe.connectToServer(name_);
  if (probe.waitForConnected(answerTimeoutMs)) {
    probe.write(activateRequest);
    probe.waitForBytesWritten(answerTimeoutMs);
    probe.disconnectFromServer();
    return false;
  }

  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // Nobody answered, so the socket is a crashed run's leftover.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) return true;  // run without the guard rather than not at all
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        // Only the request itself means anything; whatever else arrives is dropped.
        const QByteArray request = client->readAll();
        if (request.startsWith(activateRequest.trimmed()) && onActivate) onActivate();
        client->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace orbelline::ui
