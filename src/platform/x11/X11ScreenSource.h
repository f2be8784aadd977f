#pragma once
// The screen source of an X11 session.
#include <memory>

#include "core/ScreenSource.h"

namespace orbelline {

// The screen source of this session's display server (X11, $DISPLAY).
std::shared_ptr<ScreenSource> systemScreenSource();

}  // namespace orbelline
