/*
 * Negotiates a screen share with the desktop portal over D-Bus and ends with a PipeWire descriptor
 * and a list of streams. open() is a coroutine that reads the portal's properties, then runs
 * CreateSession, SelectSources, Start and OpenPipeWireRemote in that order, since the later calls
 * need the session made by the first. The first three go through request(), which pairs a method
 * call with its later Response signal by way of ResponseWaiter. sessionHandle_ is the shared
 * state: set after CreateSession, emptied by close() and sessionClosed(). A user's cancel comes
 * back as a result, failures as PlatformError.
 */
#include "platform/wayland/PortalScreenCast.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>

#include <fcntl.h>
#include <unistd.h>

#include "core/Errors.h"
#include "core/ThreadCheck.h"
#include "platform/wayland/PortalNames.h"

namespace orbelline {

namespace {

using portal::kPath;
using portal::kRequest;
using portal::kService;
using portal::kSession;
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// What a user without a working screen-cast portal reads, and what to do about it.
constexpr const char* kNoPortal =
    "Screen capture on Wayland needs the desktop portal with your desktop's backend "
    "(xdg-desktop-portal and xdg-desktop-portal-gnome, -kde or -wlr). Install them, log in again, "
    "then reopen the app";

constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;

std::string text(const QString& s) { return s.toStdString(); }

// Waits for one Request's Response signal. Subscribed before the call is made.
class ResponseWaiter : public QObject {
  Q_OBJECT
 public:
  bool answered = false;
  // Anything but 0 (success) and 1 (cancelled by the user) counts as a refusal, so a waiter that
  // was never answered cannot pass for a success.
  uint32_t code = 2;
  QVariantMap results;

 public slots:
  void response(uint code, const QVariantMap& results) {
    // The first answer stands: if the portal drops off the bus after its Response, the made-up
    // code 2 must not replace the real results.
    if (answered) return;
    answered = true;
    this->code = code;
    this->results = results;
    emit received();
  }

 signals:
  void received();
};

// "streams" of Start: a(ua{sv}).
std::vector<PortalStream> parseStreams(const QVariant& value) {
  std::vector<PortalStream> streams;
  // A missing "streams" entry gives an invalid variant and so an empty list, which open() reports
  // as an error.
  if (!value.canConvert<QDBusArgument>()) return streams;
  const QDBusArgument arg = value.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    PortalStream stream;
    QVariantMap props;
    arg.beginStructure();
    arg >> stream.nodeId >> props;
    arg.endStructure();
    // Inside the property map a pair such as (1920, 1080) is still an undecoded D-Bus structure,
    // so it needs its own unpacking. An absent or differently typed entry leaves the stream's
    // zeros in place.
    auto pair = [&](const char* key, int* a, int* b) {
      const QVariant v = props.value(QString::fromLatin1(key));
      if (!v.canConvert<QDBusArgument>()) return;
      const QDBusArgument p = v.value<QDBusArgument>();
      p.beginStructure();
      p >> *a >> *b;
      p.endStructure();
    };
    pair("size", &stream.width, &stream.height);
    pair("position", &stream.x, &stream.y);
    stream.sourceType = props.value(QStringLiteral("source_type")).toUInt();
    stream.id = text(props.value(QStringLiteral("id")).toString());
    streams.push_back(std::move(stream));
  }
  arg.endArray();
  return streams;
}

void throwIfError(const QDBusMessage& reply, const std::string& what) {
  if (reply.type() == QDBusMessage::ErrorMessage) {
    throw PlatformError("Desktop portal: " + what + " failed: " + text(reply.errorMessage()) +
                        " (" + text(reply.errorName()) + ")");
  }
}

}  // namespace

PortalScreenCast::PortalScreenCast(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

PortalScreenCast::~PortalScreenCast() { close(); }

QString PortalScreenCast::nextToken() {
  // Unique for the process: a request or session path of an earlier object may still exist.
  static int counter = 0;
  // The token becomes the last element of an object path, hence only letters, digits and
  // underscores. In process 4242 a first open() uses orbelline4242_cast1 for the CreateSession
  // request, _cast2 for the session, _cast3 for SelectSources and _cast4 for Start.
  return QStringLiteral("orbelline%1_cast%2").arg(getpid()).arg(++counter);
}

// name is held by reference across the co_await, so the caller must keep the string alive until
// the task is done.
QCoro::Task<QVariant> PortalScreenCast::property(const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << kScreenCast << name;
  QDBusPendingCall pending = bus_.asyncCall(call);
  const QDBusMessage reply = co_await pending;
  throwIfError(reply, "reading " + text(name));
  // Get wraps the value in a variant of its own, which is taken off here. An empty reply yields an
  // invalid QVariant, read as 0 by open().
  co_return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// Makes one portal call and suspends until its Response arrives. token must equal the handle_token
// inside arguments, or the path subscribed to beforehand is the wrong one; method, token and
// response must outlive the task. A refusal is no exception: its code goes to *response and the
// caller judges it.
QCoro::Task<QVariantMap> PortalScreenCast::request(const QString& method,
                                                   QList<QVariant> arguments, const QString& token,
                                                   uint32_t* response) {
  // With the bus name :1.42 and the token orbelline4242_cast1 this is
  // /org/freedesktop/portal/desktop/request/1_42/orbelline4242_cast1.
  const QString expected = portal::requestPath(bus_, token);
  ResponseWaiter waiter;
  bus_.connect(kService, expected, kRequest, QStringLiteral("Response"), &waiter,
               SLOT(response(uint, QVariantMap)));
  // A portal that goes away while its dialog is open answers nothing: count that as a failure.
  QDBusServiceWatcher portalGone(kService, bus_, QDBusServiceWatcher::WatchForUnregistration);
  // Tells a vanished portal from a portal that answered with code 2; the made-up response below
  // only wakes the wait.
  bool lost = false;
  QObject::connect(&portalGone, &QDBusServiceWatcher::serviceUnregistered, &waiter, [&] {
    lost = true;
    waiter.response(2, {});
  });

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
  call.setArguments(arguments);
  QDBusPendingCall pending = bus_.asyncCall(call);
  const QDBusMessage reply = co_await pending;
  if (reply.type() == QDBusMessage::ErrorMessage) {
    bus_.disconnect(kService, expected, kRequest, QStringLiteral("Response"), &waiter,
                    SLOT(response(uint, QVariantMap)));
  }
  throwIfError(reply, text(method));
  const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
  if (!handle.isEmpty() && handle != expected) {
    // A portal older than the predictable paths: listen where it says (an early answer is lost
    // there, as with every client of such a portal).
    bus_.disconnect(kService, expected, kRequest, QStringLiteral("Response"), &waiter,
                    SLOT(response(uint, QVariantMap)));
    bus_.connect(kService, handle, kRequest, QStringLiteral("Response"), &waiter,
                 SLOT(response(uint, QVariantMap)));
  }
  // The Response may have come while the reply was awaited. received() has then already fired, and
  // waiting for it again would never end.
  if (!waiter.answered) co_await qCoro(&waiter, &ResponseWaiter::received);
  bus_.disconnect(kService, handle.isEmpty() ? expected : handle, kRequest,
                  QStringLiteral("Response"), &waiter, SLOT(response(uint, QVariantMap)));
  if (lost) throw PlatformError("Desktop portal: it went away during " + text(method));
  *response = waiter.code;
  co_return waiter.results;
}

QCoro::Task<PortalScreenCast::Result> PortalScreenCast::open(std::string restoreToken) {
  ASSERT_MAIN_THREAD();
  close();
  if (!bus_.isConnected()) {
    throw PlatformError("Desktop portal: no session bus (" + text(bus_.lastError().message()) +
                        ")");
  }
  // Named arguments throughout: GCC 12 mishandles temporaries inside co_await expressions.
  const QString versionName = QStringLiteral("version");
  const QString cursorName = QStringLiteral("AvailableCursorModes");
  const QString sourceName = QStringLiteral("AvailableSourceTypes");
  QVariant versionValue, cursorValue, sourceValue;
  // A failure to read these properties is taken to mean that no usable portal backend is there, so
  // the user gets the install advice with the D-Bus error in brackets.
  try {
    versionValue = co_await property(versionName);
    cursorValue = co_await property(cursorName);
    sourceValue = co_await property(sourceName);
  } catch (const PlatformError& e) {
    throw PlatformError(std::string(kNoPortal) + " (" + e.what() + ")");
  }
  const uint32_t version = versionValue.toUInt();
  const uint32_t cursorModes = cursorValue.toUInt();
  const uint32_t sourceTypes = sourceValue.toUInt();
  if (!(sourceTypes & kSourceMonitor)) {
    throw PlatformError(std::string(kNoPortal) + " (the portal offers no monitors)");
  }

  // Starts as cancelled, so each early co_return below reports a cancel without setting anything.
  Result result;
  uint32_t response = 2;

  // CreateSession
  {
    QVariantMap options;
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), nextToken());
    const QString method = QStringLiteral("CreateSession");
    QList<QVariant> arguments;
    arguments << options;
    const QVariantMap answer = co_await request(method, arguments, token, &response);
    // No close() here: sessionHandle_ is still empty. From SelectSources on, a cancel or a refusal
    // has a session to close first.
    if (response == 1) co_return result;
    if (response != 0) {
      throw PlatformError("Desktop portal: CreateSession was refused (response " +
                          std::to_string(response) + ")");
    }
    // A text in portal 1.16, an object path in some others.
    const QVariant handle = answer.value(QStringLiteral("session_handle"));
    sessionHandle_ = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                         ? handle.value<QDBusObjectPath>().path()
                         : handle.toString();
    if (sessionHandle_.isEmpty()) {
      throw PlatformError("Desktop portal: CreateSession gave no session");
    }
    bus_.connect(kService, sessionHandle_, kSession, QStringLiteral("Closed"), this,
                 SLOT(sessionClosed(QVariantMap)));
  }
  const QDBusObjectPath session(sessionHandle_);

  // SelectSources: one monitor, the cursor in the picture where offered.
  {
    QVariantMap options;
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("types"), QVariant::fromValue<uint>(kSourceMonitor));
    options.insert(QStringLiteral("multiple"), false);
    // Embedded wins when both are offered (mask 3 sends 2), mask 1 sends 1, and with neither bit
    // the option is left out so the portal uses its default.
    if (cursorModes & kCursorEmbedded) {
      options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue<uint>(kCursorEmbedded));
    } else if (cursorModes & kCursorHidden) {
      options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue<uint>(kCursorHidden));
    }
    // Before version 4 both options stay out, so a restoreToken given by the caller has no effect
    // there.
    if (version >= 4) {
      options.insert(QStringLiteral("persist_mode"),
                     QVariant::fromValue<uint>(kPersistUntilRevoked));
      if (!restoreToken.empty()) {
        options.insert(QStringLiteral("restore_token"), QString::fromStdString(restoreToken));
      }
    }
    const QString method = QStringLiteral("SelectSources");
    QList<QVariant> arguments;
    arguments << QVariant::fromValue(session) << options;
    co_await request(method, arguments, token, &response);
    if (response == 1) {
      close();
      co_return result;
    }
    if (response != 0) {
      close();
      throw PlatformError("Desktop portal: SelectSources was refused (response " +
                          std::to_string(response) + ")");
    }
  }

  // Start: the dialog, unless the restore token is honoured.
  {
    QVariantMap options;
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    const QString method = QStringLiteral("Start");
    QList<QVariant> arguments;
    arguments << QVariant::fromValue(session) << QString() << options;
    const QVariantMap answer = co_await request(method, arguments, token, &response);
    if (response == 1) {
      close();
      co_return result;
    }
    if (response != 0) {
      close();
      throw PlatformError("Desktop portal: Start was refused (response " +
                          std::to_string(response) + ")");
    }
    result.grant.streams = parseStreams(answer.value(QStringLiteral("streams")));
    result.grant.restoreToken = text(answer.value(QStringLiteral("restore_token")).toString());
    if (result.grant.streams.empty()) {
      close();
      throw PlatformError("Desktop portal: Start gave no stream");
    }
  }

  // OpenPipeWireRemote
  {
    // This method answers with the descriptor in its direct reply and has no Request object, so it
    // bypasses request() and carries no handle_token.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(session) << QVariantMap();
    QDBusPendingCall pending = bus_.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage) close();
    throwIfError(reply, "OpenPipeWireRemote");
    const auto fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    // The descriptor object closes its own copy; ours is a duplicate.
    const int own = fd.isValid() ? fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    // The duplicate is numbered 3 or higher, clear of the standard streams, and closes on exec. A
    // negative value covers both an invalid descriptor and a failed fcntl.
    if (own < 0) {
      close();
      throw PlatformError("Desktop portal: OpenPipeWireRemote gave no usable fd");
    }
    result.grant.remoteFd = ScopedFd(own);
  }
  result.grant.sessionHandle = sessionHandle_;
  result.answer = Answer::granted;
  co_return result;
}

void PortalScreenCast::close() {
  ASSERT_MAIN_THREAD();
  if (sessionHandle_.isEmpty()) return;
  // Unsubscribed before Close is sent, so ending the session from this side does not run onClosed.
  bus_.disconnect(kService, sessionHandle_, kSession, QStringLiteral("Closed"), this,
                  SLOT(sessionClosed(QVariantMap)));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, sessionHandle_, kSession, QStringLiteral("Close"));
  // Nobody waits for the reply, which lets the destructor call this as well.
  bus_.asyncCall(call);
  sessionHandle_.clear();
}

void PortalScreenCast::sessionClosed(const QVariantMap&) {
  ASSERT_MAIN_THREAD();
  if (sessionHandle_.isEmpty()) return;
  bus_.disconnect(kService, sessionHandle_, kSession, QStringLiteral("Closed"), this,
                  SLOT(sessionClosed(QVariantMap)));
  // Emptied before the callback, so that onClosed sees isOpen() as false and may call open()
  // again.
  sessionHandle_.clear();
  if (onClosed) onClosed();
}

}  // namespace orbelline

#include "PortalScreenCast.moc"
