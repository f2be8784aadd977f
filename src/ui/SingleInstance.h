#pragma once
// One running application per user: the first start listens on a local socket that only the same
// user can open; a later start finds it, asks the first to come to the front and exits. A socket
// left over by a crashed run is replaced. Main thread only.
//
// The request is "activate" + (when the later start was given one, on Wayland) a space and its
// xdg-activation token (XDG_ACTIVATION_TOKEN), so that the compositor lets the first instance's
// window take the focus.
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace orbelline::ui {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // name: the socket's name, the same for every start by this user.
  explicit SingleInstance(QString name, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The socket name for this user and display.
  static QString defaultName();

  // True when this process is now the one instance (it listens from here on). False when another
  // instance answered and was asked to come to the front; the caller then exits.
  bool claim();

  // Runs on the main thread when a later start asks this instance to come to the front, with the
  // activation token it passed on (empty when none, or when what came was not a plausible token).
  std::function<void(const QString& activationToken)> onActivate;

  // The longest activation token passed on; compositors make them far shorter.
  static constexpr int maxTokenLength = 256;

 private:
  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace orbelline::ui
