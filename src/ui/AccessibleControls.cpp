/*
 * Gives Qt's accessibility layer an interface for the controls that paint themselves. Qt calls the
 * installed factory with a class name and an object, and the factory picks a wrapper by that name
 * or returns null to leave the object to Qt. The wrappers keep no copy of the control's state:
 * each query reads the live widget, so a reader hears what the control holds at that moment. Only
 * the switch can be worked from here, and it goes through an ordinary click.
 */
#include "ui/AccessibleControls.h"

#include <QAccessibleWidget>

#include <algorithm>
#include <cmath>

#include "ui/Controls.h"
#include "ui/CornerPicker.h"
#include "ui/LevelBar.h"
#include "ui/LimitLight.h"

namespace orbelline::ui {

namespace {

class SwitchAccessible : public QAccessibleWidget {
 public:
  explicit SwitchAccessible(Switch* control) : QAccessibleWidget(control, QAccessible::CheckBox) {}
  Switch* control() const { return static_cast<Switch*>(widget()); }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = control()->isChecked();
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    // Press is accepted as well as toggle, so a client that sends either one gets the same result.
    if (name == toggleAction() || name == pressAction()) {
      // click() sends clicked() as a mouse click does; setChecked() would send only toggled(), and
      // handlers of clicked() would not run.
      if (control()->isEnabled()) control()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// A picker of one choice among a few, read as a combo box whose value is the choice.
class ChoiceAccessible : public QAccessibleWidget {
 public:
  explicit ChoiceAccessible(QWidget* control) : QAccessibleWidget(control, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      if (auto* picker = qobject_cast<SegmentedPicker*>(widget())) {
        // With no segment chosen the index is -1 and segmentText() returns an empty string.
        return picker->segmentText(picker->currentIndex());
      }
      if (auto* corners = qobject_cast<CornerPicker*>(widget())) {
        return CornerPicker::cornerName(corners->corner()) +
               (corners->isOn() ? QString() : QStringLiteral(" (hidden)"));
      }
    }
    return QAccessibleWidget::text(t);
  }
};

// A read-only value: the level meter (percent) and the limiter light (0 or 1).
class ValueAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  ValueAccessible(QWidget* control, QAccessible::Role role) : QAccessibleWidget(control, role) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: with two base classes the value interface sits at its own offset in the
    // object, and a plain void pointer to this would be read as the wrong type.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    if (auto* light = qobject_cast<LimitLight*>(widget())) {
      s.checkable = true;
      s.checked = light->isOn();
    }
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      if (auto* light = qobject_cast<LimitLight*>(widget())) {
        return light->isOn() ? QStringLiteral("on") : QStringLiteral("off");
      }
      return QString::number(currentValue().toInt()) + QStringLiteral(" %");
    }
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override {
    if (auto* light = qobject_cast<LimitLight*>(widget())) return light->isOn() ? 1 : 0;
    if (auto* bar = qobject_cast<LevelBar*>(widget())) {
      const auto fill = bar->targetFill();
      // The louder channel counts, rounded to a whole percent: fills of 0.42 and 0.376 read as 42.
      return static_cast<int>(std::lround(100.0 * std::max(fill[0], fill[1])));
    }
    return 0;
  }
  void setCurrentValue(const QVariant&) override {}  // read-only
  QVariant maximumValue() const override {
    return qobject_cast<LimitLight*>(widget()) ? 1 : 100;
  }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* accessibleControl(const QString& className, QObject* object) {
  // The widget check is what makes the static cast on the next line valid.
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  // Qt tries the object's own class first and then its base classes, so a subclass of a control
  // also ends here. The names compared include the namespace.
  if (className == QLatin1String(Switch::staticMetaObject.className())) {
    return new SwitchAccessible(static_cast<Switch*>(widget));
  }
  if (className == QLatin1String(SegmentedPicker::staticMetaObject.className()) ||
      className == QLatin1String(CornerPicker::staticMetaObject.className())) {
    return new ChoiceAccessible(widget);
  }
  if (className == QLatin1String(LevelBar::staticMetaObject.className())) {
    return new ValueAccessible(widget, QAccessible::ProgressBar);
  }
  if (className == QLatin1String(LimitLight::staticMetaObject.className())) {
    return new ValueAccessible(widget, QAccessible::Indicator);
  }
  return nullptr;
}

}  // namespace

void installAccessibleControls() {
  // The initialiser of a local static runs on the first call only, so repeated calls add nothing.
  static const bool installed = [] {
    QAccessible::installFactory(accessibleControl);
    return true;
  }();
  (void)installed;
}

}  // namespace orbelline::ui
