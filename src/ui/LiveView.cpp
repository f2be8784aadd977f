/*
 * Builds the window's fixed layout once and then keeps the changing parts in step with the state.
 * Each state signal leads to a show method that reads the present value again instead of taking it
 * from the signal, so these methods can be called at any time and in any order. The recording
 * group and the error alert are made when needed and removed afterwards, while the notice is only
 * shown or hidden. Dismissing the alert writes back to the state, which can call showError again;
 * alert_ and clearingAlert_ keep that loop from running on.
 */
#include "ui/LiveView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/LiveState.h"
#include "core/Clock.h"
#include "ui/BlinkingDot.h"
#include "ui/Icons.h"
#include "ui/LiveBadge.h"
#include "ui/Palette.h"
#include "ui/PhaseRules.h"
#include "ui/PictureCard.h"
#include "ui/RecordBar.h"
#include "ui/SoundCard.h"

namespace orbelline::ui {

namespace {

// Painting straight from the icon on each paint lets it supply the pixels for the current screen
// scale, where a stored pixmap would be tied to one.
class AppIconView : public QWidget {
 public:
  explicit AppIconView(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    appIcon().paint(&painter, rect());
  }
};

// The yellow-tinted rounded panel behind the screen capture notice.
class NoticePanel : public QWidget {
 public:
  explicit NoticePanel(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), 12), withOpacity(Palette::systemYellow, 0.12));
  }
};

}  // namespace

LiveView::LiveView(LiveState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("liveView");
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, Palette::background);
  setPalette(background);
  // The width is the sum of the parts below: margins 20 + 20, cards 470 + 330 and the gap of 16
  // make 856. Changing one of them means changing contentWidth too.
  setFixedWidth(contentWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  header_ = new QWidget(this);
  headerLine_ = new QHBoxLayout(header_);
  headerLine_->setContentsMargins(0, 0, 0, 0);
  headerLine_->setSpacing(10);
  headerLine_->addWidget(new AppIconView(header_), 0, Qt::AlignVCenter);
  auto* name = new QLabel("Orbelline", header_);
  name->setFont(uiFont(19, Weight::semibold));
  setTextColour(name, Palette::text);
  headerLine_->addWidget(name, 0, Qt::AlignVCenter);
  headerLine_->addWidget(new LiveBadge(header_), 0, Qt::AlignVCenter);
  headerLine_->addStretch(1);
  clock_ = new QLabel(header_);
  clock_->setObjectName("clock");
  clock_->setFont(monoFont(22, Weight::medium));
  headerLine_->addWidget(clock_, 0, Qt::AlignVCenter);
  column->addWidget(header_);

  notice_ = new NoticePanel(this);
  notice_->setObjectName("permissionNotice");
  auto* noticeLine = new QHBoxLayout(notice_);
  noticeLine->setContentsMargins(12, 12, 12, 12);
  noticeLine->setSpacing(10);
  noticeLine->addWidget(new Symbol("exclamationmark.triangle.fill", Palette::systemYellow, 16, notice_),
                        0, Qt::AlignVCenter);
  auto* noticeText = new QLabel(
      "Screen capture is not available for Orbelline Live. Use an X11 session, then quit and "
      "reopen the app.",
      notice_);
  noticeText->setFont(uiFont(13));
  noticeText->setWordWrap(true);
  setTextColour(noticeText, Palette::text);
  noticeLine->addWidget(noticeText, 1, Qt::AlignVCenter);
  auto* openSettings = new QPushButton("Open Settings", notice_);
  connect(openSettings, &QPushButton::clicked, this, &LiveView::openSettings);
  noticeLine->addWidget(openSettings, 0, Qt::AlignVCenter);
  column->addWidget(notice_);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  pictureCard_ = new PictureCard(state_, this);
  pictureCard_->setFixedWidth(470);
  soundCard_ = new SoundCard(state_, this);
  soundCard_->setFixedWidth(330);
  cards->addWidget(pictureCard_);
  cards->addWidget(soundCard_);
  column->addLayout(cards);

  recordBar_ = new RecordBar(state_, this);
  column->addWidget(recordBar_);

  // The clock is refreshed along with the phase because its colour depends on the phase, even when
  // the elapsed time has not moved.
  connect(&state_, &LiveState::phaseChanged, this, [this] {
    showPhase();
    showClock();
  });
  connect(&state_, &LiveState::elapsedChanged, this, &LiveView::showClock);
  connect(&state_, &LiveState::needsScreenPermissionChanged, this, &LiveView::showNotice);
  connect(&state_, &LiveState::errorMessageChanged, this, &LiveView::showError);
  // The signals tell of changes only, so what the state already holds is shown once here,
  // including an error set before this view existed.
  showPhase();
  showClock();
  showNotice();
  showError();
}

QMessageBox* LiveView::alert() const { return alert_; }

// Looked up on each call because the dot lives and dies with its group; null while there is no
// group.
BlinkingDot* LiveView::blinkingDot() const {
  return recGroup_ ? recGroup_->findChild<BlinkingDot*>() : nullptr;
}

// Acts only when recording starts or stops being shown. A move between two phases that both count
// as recording leaves the group alone, so the dot keeps its rhythm.
void LiveView::showPhase() {
  const bool recording = showsRecording(state_.phase());
  if (recording && !recGroup_) {
    recGroup_ = new QWidget(header_);
    recGroup_->setObjectName("recGroup");
    auto* line = new QHBoxLayout(recGroup_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new BlinkingDot(recGroup_), 0, Qt::AlignVCenter);
    auto* rec = new QLabel("REC", recGroup_);
    rec->setFont(uiFont(13, Weight::bold));
    setTextColour(rec, Palette::red);
    line->addWidget(rec, 0, Qt::AlignVCenter);
    // Placed directly before the clock, and so after the stretch, which keeps the group at the
    // right-hand side and the name and badge where they are.
    headerLine_->insertWidget(headerLine_->indexOf(clock_), recGroup_, 0, Qt::AlignVCenter);
    recGroup_->show();
  } else if (!recording && recGroup_) {
    delete recGroup_;
    recGroup_ = nullptr;
  }
}

void LiveView::showClock() {
  clock_->setText(QString::fromStdString(formatClock(state_.elapsed())));
  setTextColour(clock_, showsRecording(state_.phase()) ? Palette::text : Palette::dim);
}

void LiveView::showNotice() { notice_->setVisible(state_.needsScreenPermission()); }

void LiveView::openSettings() {
  // Linux has no settings page for screen capture: the button asks for the screen again (the
  // desktop's dialog on Wayland; on X11 a fresh look whether the display can be captured) and, once
  // it can be, starts the picture.
  (void)state_.askForScreenAgain();
}

// Brings the alert in line with the message: no message closes an open alert, a new message
// replaces the text of an open one, and otherwise an alert is opened. At most one alert is up at a
// time.
void LiveView::showError() {
  const std::optional<std::string>& message = state_.errorMessage();
  if (!message) {
    if (alert_) {
      // done() runs the finished handler before it returns. The flag tells that handler that the
      // state has already dropped the message, so it does not clear it a second time.
      clearingAlert_ = true;
      alert_->done(QMessageBox::Ok);
      clearingAlert_ = false;
    }
    return;
  }
  const QString text = QString::fromStdString(*message);
  if (alert_) {
    alert_->setText(text);
    return;
  }
  alert_ = new QMessageBox(this);
  alert_->setObjectName("errorAlert");
  alert_->setWindowTitle("Orbelline Live");
  alert_->setIconPixmap(appIcon().pixmap(QSize(48, 48), devicePixelRatioF()));
  alert_->setText(text);
  alert_->setStandardButtons(QMessageBox::Ok);
  alert_->setWindowModality(Qt::WindowModal);
  // The box is still sending this signal, so it is deleted later and not here. alert_ is emptied
  // before the message is cleared, because clearing can lead straight back into showError, which
  // must then find no alert to close.
  connect(alert_, &QMessageBox::finished, this, [this] {
    // The alert is gone whichever way it went; the next message opens a new one.
    if (alert_) alert_->deleteLater();
    alert_ = nullptr;
    if (!clearingAlert_) state_.setErrorMessage(std::nullopt);
  });
  // open() returns at once, unlike exec(), so the state's signals go on being handled while the
  // alert is up and its end arrives through finished.
  alert_->open();
}

}  // namespace orbelline::ui
