/*
 * Maps the recording phase to what the controls allow and show. The functions keep no state, so
 * callers must ask again after each phase change.
 */
#include "ui/PhaseRules.h"

#include "ui/Palette.h"

namespace orbelline::ui {

bool recordActionEnabled(Phase phase) { return phase != Phase::starting && phase != Phase::saving; }

QString recordMenuTitle(Phase phase) {
  // Starting and saving also read "Start Recording", but recordActionEnabled is false in both, so
  // the command cannot be used then.
  return phase == Phase::recording ? "Stop and Save" : "Start Recording";
}

bool deviceChoicesEnabled(Phase phase) { return phase == Phase::idle; }

bool showsRecording(Phase phase) { return phase == Phase::recording; }

RecordFace recordFace(Phase phase) {
  switch (phase) {
    case Phase::idle: return {RecordButton::Symbol::circle, "Start recording", Palette::red};
    case Phase::starting: return {RecordButton::Symbol::circle, "Starting…", Palette::red};
    case Phase::recording: return {RecordButton::Symbol::stopSquare, "Stop and save", Palette::red};
    case Phase::saving:
      return {RecordButton::Symbol::circle, "Saving…", withOpacity(Palette::systemGray, 0.4)};
  }
  return {RecordButton::Symbol::circle, "Start recording", Palette::red};
}

}  // namespace orbelline::ui
