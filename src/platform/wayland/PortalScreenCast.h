#pragma once
// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast) over Qt D-Bus: one session
// that shares one monitor, asked for the way the portal expects it: CreateSession, SelectSources
// (one monitor, the cursor drawn into the picture where the portal offers that, the choice kept
// across launches: persist_mode 2 with the restore token of the previous grant), Start (the
// desktop's own dialog, skipped when the token is honoured) and OpenPipeWireRemote (the fd that
// PipeWireScreenStream reads the monitor's node from).
//
// Each call of the portal answers through a Request object's Response signal; the handler is
// subscribed before the call is made, so an answer that comes at once is not missed.
//
// Main thread only (Qt D-Bus delivers the portal's signals there).
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ScopedFd.h"

namespace orbelline {

// One stream the portal started: a PipeWire node and what the portal says about its source.
struct PortalStream {
  uint32_t nodeId = 0;
  int width = 0;   // 0 when the portal does not say
  int height = 0;
  int x = 0, y = 0;  // position in the desktop's layout
  uint32_t sourceType = 0;
  std::string id;  // the portal's stream id (version 4 and later); may be empty
};

struct PortalGrant {
  ScopedFd remoteFd;  // the PipeWire connection
  std::vector<PortalStream> streams;
  std::string restoreToken;  // empty when the portal gives none
  QString sessionHandle;
};

class PortalScreenCast : public QObject {
  Q_OBJECT
 public:
  explicit PortalScreenCast(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
  ~PortalScreenCast() override;

  enum class Answer { granted, cancelled };
  struct Result {
    Answer answer = Answer::cancelled;
    PortalGrant grant;  // set when granted
  };
  // Runs the whole exchange; the previous session, if any, is closed first. restoreToken: the
  // token of an earlier grant, or empty to ask the user. Cancelled = the user closed the dialog
  // (or the portal refused without an error). Throws PlatformError when there is no portal, it has
  // no screen cast, or a call fails.
  QCoro::Task<Result> open(std::string restoreToken);

  // Closes the open session (the portal stops its streams). Safe without one.
  void close();
  bool isOpen() const { return !sessionHandle_.isEmpty(); }

  // The portal closed the session by itself (main thread).
  std::function<void()> onClosed;

 private slots:
  void sessionClosed(const QVariantMap& details);

 private:
  QCoro::Task<QVariantMap> request(const QString& method, QList<QVariant> arguments,
                                   const QString& token, uint32_t* response);
  QCoro::Task<QVariant> property(const QString& name);
  QString nextToken();

  QDBusConnection bus_;
  QString sessionHandle_;
};

}  // namespace orbelline
