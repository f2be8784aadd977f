#pragma once
// What screen readers learn of the controls that paint themselves, through Qt's accessibility
// (and its AT-SPI bridge): each is given the role of the standard control it acts as, its state
// and its value.
//
// | control | role | value |
// |---|---|---|
// | `Switch` | check box (checkable, checked while on; "toggle" action) | — |
// | `SegmentedPicker`, `CornerPicker` | combo box | the chosen segment or corner |
// | `LevelBar` | progress bar (read-only) | the louder channel in percent of the bar |
// | `LimitLight` | indicator | "on" / "off" (1 / 0) |
//
// Names are set where the controls are made (setAccessibleName). Main thread only.
namespace orbelline::ui {

// Installs the factory once for the process; call after the QApplication exists.
void installAccessibleControls();

}  // namespace orbelline::ui
