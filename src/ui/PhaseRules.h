#pragma once
// What the window enables and shows in each recording phase, in one place, so the menu, the record
// bar and the cards agree and tests can walk the phases.
#include <QColor>
#include <QString>

#include "app/LiveState.h"
#include "ui/RecordButton.h"

namespace orbelline::ui {

// The record button and the record menu command: usable in idle and recording only.
bool recordActionEnabled(Phase phase);
// The File menu's first command.
QString recordMenuTitle(Phase phase);
// Choices that rebuild the engine or reopen a capture (camera, sound sync, screen, frame rate hint,
// microphone picker and inputs, camera sound picker): idle only.
bool deviceChoicesEnabled(Phase phase);
// The header's "REC" group and the text-coloured clock: while recording only.
bool showsRecording(Phase phase);

struct RecordFace {
  RecordButton::Symbol symbol;
  QString text;
  QColor colour;
};
RecordFace recordFace(Phase phase);

}  // namespace orbelline::ui
