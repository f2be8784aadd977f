/*
 * Lays out one label and one control with a stretch between them, so spare width goes to the gap.
 */
#include "ui/Row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/Palette.h"

namespace orbelline::ui {

Row::Row(const QString& label, QWidget* control, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  label_->setFont(uiFont(13));
  setTextColour(label_, Palette::text);
  line->addWidget(label_, 0, Qt::AlignVCenter);
  line->addStretch(1);
  // Adding the control to the layout makes this row its parent, so the row deletes it.
  line->addWidget(control, 0, Qt::AlignVCenter);
}

void Row::setLabel(const QString& label) { label_->setText(label); }

}  // namespace orbelline::ui
