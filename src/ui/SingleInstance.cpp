#include "ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include <algorithm>

namespace orbelline::ui {

namespace {
constexpr int answerTimeoutMs = 1000;
const QByteArray activateWord = "activate";

// A token as compositors make them: printable ASCII without spaces, not too long. Anything else
// is not passed on.
bool plausibleToken(const QByteArray& token) {
  if (token.isEmpty() || token.size() > SingleInstance::maxTokenLength) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}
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
    QByteArray request = activateWord;
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (plausibleToken(token)) request += ' ' + token;
    probe.write(request + '\n');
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
        const QByteArray line = client->readAll().split('\n').front();
        const QList<QByteArray> words = line.split(' ');
        if (words.front() == activateWord && words.size() <= 2 && onActivate) {
          const QByteArray token = words.size() == 2 ? words[1] : QByteArray();
          onActivate(plausibleToken(token) ? QString::fromLatin1(token) : QString());
        }
        client->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace orbelline::ui
