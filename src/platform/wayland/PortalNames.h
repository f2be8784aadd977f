#pragma once

#include <QDBusConnection>
#include <QString>

// The desktop portal's bus names, shared by the screen cast and the global shortcuts.
namespace orbelline::portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// The Request object a call with this handle_token will answer on, known before the call so the
// Response can be subscribed first: .../request/SENDER/TOKEN, SENDER being our unique bus name
// without the colon and with its dots made underscores.
inline QString requestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPath + QStringLiteral("/request/%1/%2").arg(sender, token);
}

}  // namespace orbelline::portal
