/*
 * Binds global hot keys through the desktop portal's GlobalShortcuts interface on D-Bus. grab()
 * only records a key and schedules bindNow(), which opens a portal session first if there is none
 * and then sends the whole table of keys. The portal answers such a request with a Response
 * signal, and response() uses step_ to tell which request it belongs to and what comes next. Only
 * one request is under way at a time; a bind wanted meanwhile is remembered in rebindWanted_. Key
 * presses come back as Activated signals, which activated() matches to the stored actions by id.
 */
#include "platform/wayland/PortalKeyGrabber.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <unistd.h>

#include "core/Log.h"
#include "core/ThreadCheck.h"
#include "platform/wayland/PortalNames.h"

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcutEntry {
  QString id;
  QVariantMap properties;
};
// Has to stand at global scope, which is why the struct is outside the namespace. It lets the
// entries travel inside a QVariant.
Q_DECLARE_METATYPE(PortalShortcutEntry)

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcutEntry& entry) {
  arg.beginStructure();
  arg << entry.id << entry.properties;
  arg.endStructure();
  return arg;
}

// Must read the fields in the order in which operator<< writes them, as D-Bus structures carry no
// field names.
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcutEntry& entry) {
  arg.beginStructure();
  arg >> entry.id >> entry.properties;
  arg.endStructure();
  return arg;
}

namespace orbelline {

namespace {

using portal::kPath;
using portal::kRequest;
using portal::kService;
using portal::kSession;
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// SLOT() yields text that Qt matches at run time. Changing the parameters of response() or
// activated() without changing these still compiles, but the connection then fails.
const char* const kResponseSlot = SLOT(response(uint, QVariantMap));
const char* const kActivatedSlot =
    SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap));

// response() and activated() undo this by cutting off the first 7 characters, the length of
// "hotkey-", so a new prefix needs a change there too.
QString shortcutIdFor(uint32_t id) { return QStringLiteral("hotkey-%1").arg(id); }

// What the user reads in the desktop's shortcut settings.
QString descriptionFor(uint32_t id) {
  // Chosen by the number the caller gave to grab(), so renumbering the keys means changing these
  // cases. An id of 7 reads "Orbelline Live hot key 7".
  switch (id) {
    case 1: return QStringLiteral("Start or stop recording");
    case 2: return QStringLiteral("Switch the main picture");
    case 3: return QStringLiteral("Move the small picture");
    default: return QStringLiteral("Orbelline Live hot key %1").arg(id);
  }
}

}  // namespace

// Finds out whether the portal offers the interface by reading its version property; the number
// itself is not looked at. This blocks the caller for up to timeoutMs. Without a bus, or when the
// portal answers with an error, the result is null, and the reason is logged only once per
// process.
std::unique_ptr<PortalKeyGrabber> PortalKeyGrabber::forSession(QDBusConnection bus,
                                                               int timeoutMs) {
  static bool absenceLogged = false;
  QString problem;
  if (!bus.isConnected()) {
    problem = QStringLiteral("nincs munkamenet-busz");
  } else {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kShortcuts << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) problem = reply.errorMessage();
  }
  if (!problem.isEmpty()) {
    if (!absenceLogged) {
      absenceLogged = true;
      logLine("Gyorsbillentyűk nincsenek: az asztali portál nem kínál GlobalShortcuts felületet (" +
              problem.toStdString() + ")");
    }
    return nullptr;
  }
  return std::unique_ptr<PortalKeyGrabber>(new PortalKeyGrabber(std::move(bus)));
}

PortalKeyGrabber::PortalKeyGrabber(QDBusConnection bus) : bus_(std::move(bus)) {
  // QtDBus can marshal only types registered with it; BindShortcuts takes the list, which needs
  // the entry type as well.
  qDBusRegisterMetaType<PortalShortcutEntry>();
  qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
}

PortalKeyGrabber::~PortalKeyGrabber() {
  if (!pendingRequest_.isEmpty()) {
    bus_.disconnect(kService, pendingRequest_, kRequest, QStringLiteral("Response"), this,
                    kResponseSlot);
  }
  if (!sessionHandle_.isEmpty()) {
    bus_.disconnect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this, kActivatedSlot);
    // Closing the session makes the desktop drop the bindings.
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, sessionHandle_, kSession,
                                                  QStringLiteral("Close")));
  }
}

// Covers the printable characters 0x21 to 0x7e; a space or a function key gives an empty string,
// which grab() turns into noKey. Keysym 0x52 ('R') with control and alt becomes "CTRL+ALT+r".
std::string PortalKeyGrabber::triggerFor(uint32_t keysym, bool control, bool alt) {
  // Latin-1 keysyms equal their characters; letters are named in lower case.
  if (keysym <= 0x20 || keysym >= 0x7f) return "";
  char key = static_cast<char>(keysym);
  if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
  std::string trigger;
  if (control) trigger += "CTRL+";
  if (alt) trigger += "ALT+";
  return trigger + key;
}

// Returns grabbed before the portal has been asked: the outcome comes later through onBound. A
// second grab with the same id replaces the first, while one that ends in noKey leaves the earlier
// key in place.
PortalKeyGrabber::Result PortalKeyGrabber::grab(uint32_t id, uint32_t keysym, bool control,
                                                bool alt, std::function<void()> onPressed) {
  const std::string trigger = triggerFor(keysym, control, alt);
  if (trigger.empty()) return Result::noKey;
  shortcuts_[id] = Shortcut{trigger, std::move(onPressed)};
  scheduleBind();
  return Result::grabbed;
}

// A later bindNow() leaves the erased id out of its list.
void PortalKeyGrabber::ungrab(uint32_t id) {
  // The desktop keeps the binding until the session closes; its presses are ignored from now on.
  shortcuts_.erase(id);
}

// Gathers calls made in one go: three grab() calls in a row lead to one bind with three entries,
// once control is back in the event loop. Having this object as the timer's context drops the call
// if the grabber is destroyed first.
void PortalKeyGrabber::scheduleBind() {
  if (bindScheduled_) return;
  bindScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    bindScheduled_ = false;
    bindNow();
  });
}

// Runs twice for the first bind: once to ask for the session, and again from response() when the
// session is there. While a request is pending it only leaves a note, because pendingRequest_ and
// step_ can track just one.
void PortalKeyGrabber::bindNow() {
  ASSERT_MAIN_THREAD();
  if (step_ != Step::none) {
    rebindWanted_ = true;
    return;
  }
  // Unique for the process, across grabbers (see PortalScreenCast).
  static int counter = 0;
  // In process 4242 the first token is "orbelline4242_keys1", and its session token adds an "s".
  // The token also determines the request path on which call() listens.
  const QString token = QStringLiteral("orbelline%1_keys%2").arg(getpid()).arg(++counter);
  if (sessionHandle_.isEmpty()) {
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), token + QStringLiteral("s"));
    step_ = Step::creating;
    call(QStringLiteral("CreateSession"), {options}, token);
    return;
  }
  QList<PortalShortcutEntry> entries;
  for (const auto& [id, shortcut] : shortcuts_) {
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), descriptionFor(id));
    properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(shortcut.trigger));
    entries.push_back({shortcutIdFor(id), properties});
  }
  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  step_ = Step::binding;
  call(QStringLiteral("BindShortcuts"),
       {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QVariant::fromValue(entries),
        QString(), options},
       token);
}

void PortalKeyGrabber::call(const QString& method, const QList<QVariant>& arguments,
                            const QString& token) {
  // Subscribed before the call, at the path the portal will use.
  pendingRequest_ = portal::requestPath(bus_, token);
  bus_.connect(kService, pendingRequest_, kRequest, QStringLiteral("Response"), this,
               kResponseSlot);
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, method);
  message.setArguments(arguments);
  // A successful reply is ignored, since the result comes with the Response signal. Only an error
  // is handled here, for then no signal will follow.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method] {
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() != QDBusMessage::ErrorMessage) return;
    logLine("Gyorsbillentyűk: a portál " + method.toStdString() +
            " hívása nem sikerült: " + reply.errorMessage().toStdString());
    bus_.disconnect(kService, pendingRequest_, kRequest, QStringLiteral("Response"), this,
                    kResponseSlot);
    pendingRequest_.clear();
    // Without this reset each later bindNow() would take the failed request for a pending one and
    // send nothing.
    step_ = Step::none;
  });
}

void PortalKeyGrabber::response(uint code, const QVariantMap& results) {
  ASSERT_MAIN_THREAD();
  bus_.disconnect(kService, pendingRequest_, kRequest, QStringLiteral("Response"), this,
                  kResponseSlot);
  pendingRequest_.clear();
  // Cleared before the answer is handled, as the bindNow() calls below do nothing while a step is
  // set.
  const Step step = std::exchange(step_, Step::none);
  if (step == Step::creating) {
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // Accepts the handle both as an object path and as a plain string.
    sessionHandle_ = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                         ? handle.value<QDBusObjectPath>().path()
                         : handle.toString();
    if (code != 0 || sessionHandle_.isEmpty()) {
      // An empty handle makes the next bindNow() ask for a session again.
      sessionHandle_.clear();
      logLine("Gyorsbillentyűk: a portál nem nyitott munkamenetet (válasz " +
              std::to_string(code) + ")");
      return;
    }
    bus_.connect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this, kActivatedSlot);
    // Keys grabbed while the session was being opened are already in shortcuts_, which the next
    // line sends in full, so no further bind is needed.
    rebindWanted_ = false;
    bindNow();
    return;
  }
  if (step != Step::binding) return;
  bound_ = code == 0;
  std::map<uint32_t, std::string> triggers;
  if (code == 0) {
    const QVariant value = results.value(QStringLiteral("shortcuts"));
    // QtDBus delivers the nested list still marshalled; operator>> above unpacks it entry by
    // entry.
    if (value.canConvert<QDBusArgument>()) {
      QList<PortalShortcutEntry> entries;
      value.value<QDBusArgument>() >> entries;
      for (const PortalShortcutEntry& entry : entries) {
        bool ok = false;
        // "hotkey-3" gives 3; an id without a number after the prefix is skipped.
        const uint32_t id = entry.id.mid(7).toUInt(&ok);  // "hotkey-N"
        if (!ok) continue;
        triggers[id] =
            entry.properties.value(QStringLiteral("trigger_description")).toString().toStdString();
      }
    }
    std::string listed;
    for (const auto& [id, trigger] : triggers) {
      // Builds a line such as "hotkey-1=Ctrl+R, hotkey-2=-", where the dash marks a key for which
      // the desktop named no trigger.
      listed += (listed.empty() ? "" : ", ") + shortcutIdFor(id).toStdString() + "=" +
                (trigger.empty() ? "-" : trigger);
    }
    logLine("Gyorsbillentyűk a portálon: " + listed);
  } else {
    logLine("Gyorsbillentyűk: a portál nem kötötte meg őket (válasz " + std::to_string(code) + ")");
  }
  // Called after a refusal too, with an empty map.
  if (onBound) onBound(triggers);
  // Sends the table again if it may have changed while the portal was working on the previous one.
  // The flag is cleared first, so one note leads to one more bind.
  if (std::exchange(rebindWanted_, false)) bindNow();
}

void PortalKeyGrabber::activated(const QDBusObjectPath& session, const QString& shortcutId,
                                 qulonglong, const QVariantMap&) {
  // The signal is subscribed on the portal's shared path, so the session is compared to pick out
  // this grabber's own presses.
  if (session.path() != sessionHandle_ || !shortcutId.startsWith(QStringLiteral("hotkey-"))) return;
  bool ok = false;
  const uint32_t id = shortcutId.mid(7).toUInt(&ok);
  if (!ok) return;
  auto it = shortcuts_.find(id);
  // The desktop may still report a key that was ungrabbed; its id is no longer in the map.
  if (it == shortcuts_.end() || !it->second.onPressed) return;
  // Copied: the action may ungrab this very key.
  auto onPressed = it->second.onPressed;
  onPressed();
}

}  // namespace orbelline
