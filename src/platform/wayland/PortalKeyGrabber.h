#pragma once
// System-wide hot keys in a Wayland session, through the desktop portal's GlobalShortcuts
// interface: each grabbed key becomes one shortcut of one portal session, its key combination the
// preferred trigger ("CTRL+ALT+r"); the desktop binds them (it may ask the user, or let the user
// choose other keys) and reports a press as the Activated signal. Same shape as X11KeyGrabber, so
// the hot keys can use either.
//
// Where the desktop's portal has no GlobalShortcuts (wlroots desktops today), forSession() gives
// null and the log says so once; the keys are then absent.
//
// Main thread only: the portal's signals arrive there and onPressed runs there.
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orbelline {

class PortalKeyGrabber : public QObject {
  Q_OBJECT
 public:
  // The grabber on the session bus's portal; null when the portal lacks GlobalShortcuts (asks
  // the portal once, waiting up to timeoutMs).
  static std::unique_ptr<PortalKeyGrabber> forSession(
      QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 3000);
  ~PortalKeyGrabber() override;

  enum class Result { grabbed, taken, noKey };
  // Adds the shortcut id with the trigger made of keysym and the modifiers; the shortcuts grabbed
  // in one turn of the main loop are bound together right after it. `noKey` for a keysym that has
  // no trigger name. onPressed runs on the main thread once per activation.
  Result grab(uint32_t id, uint32_t keysym, bool control, bool alt, std::function<void()> onPressed);
  void ungrab(uint32_t id);

  // The trigger text of the shortcuts specification: "CTRL+ALT+r"; empty for a keysym without a
  // name (only Latin-1 printable keysyms have one here).
  static std::string triggerFor(uint32_t keysym, bool control, bool alt);

  // Whether the portal has answered the binding (for logs and tests); the desktop may still have
  // bound other triggers than the preferred ones.
  bool bound() const { return bound_; }
  // Called on the main thread after each binding answer with the triggers the desktop reports,
  // shortcut id -> trigger description (may be empty when the desktop did not bind one).
  std::function<void(const std::map<uint32_t, std::string>&)> onBound;

 private slots:
  void activated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp,
                 const QVariantMap& options);
  void response(uint code, const QVariantMap& results);

 private:
  explicit PortalKeyGrabber(QDBusConnection bus);
  struct Shortcut {
    std::string trigger;
    std::function<void()> onPressed;
  };
  void scheduleBind();
  void bindNow();
  void call(const QString& method, const QList<QVariant>& arguments, const QString& token);

  QDBusConnection bus_;
  std::map<uint32_t, Shortcut> shortcuts_;
  QString sessionHandle_;
  QString pendingRequest_;  // the Request path whose Response is awaited
  enum class Step { none, creating, binding } step_ = Step::none;
  bool bindScheduled_ = false;
  bool rebindWanted_ = false;
  bool bound_ = false;
};

}  // namespace orbelline
