#pragma once
// The application's log: one line per call, "2025-01-31 14:05:09 +0000 <message>\n", in
// $XDG_STATE_HOME/Orbelline Live/Orbelline Live.log. Safe from any thread; never fails visibly.
#include <filesystem>
#include <string>

namespace orbelline {

void logLine(const std::string& message);
std::filesystem::path logFilePath();
// "2025-01-31 14:05:09 +0000" for the given UTC seconds since the epoch.
std::string logStampText(long long utcSeconds);

}  // namespace orbelline
