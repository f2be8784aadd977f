#pragma once
// Where files live and how they are named.
//   work folder   $XDG_DATA_HOME/Orbelline Live/Work   (default ~/.local/share)
//   log folder    $XDG_STATE_HOME/Orbelline Live        (default ~/.local/state)
//   settings      $XDG_CONFIG_HOME/Orbelline Live       (default ~/.config)
//   Desktop       the XDG desktop directory, else ~/Desktop
#include <filesystem>
#include <string>

namespace orbelline::Paths {

std::filesystem::path home();
std::filesystem::path workFolder();
std::filesystem::path stateFolder();
std::filesystem::path configFolder();
std::filesystem::path desktop();

// Local time as "yyyy-MM-dd 'at' HH.mm.ss", e.g. "2025-01-31 at 14.05.09".
std::string stamp();
std::string stampFor(long long utcSeconds);

// Creates the work folder chain and returns "Live <stamp>.mov" inside it.
// Throws PlatformError when the folder cannot be made.
std::filesystem::path newWorkURL();

// The first free "Orbelline Live <stamp><suffix>.<ext>" on the Desktop, numbered
// "... <suffix> 2.<ext>", "... 3.<ext>" when taken. Creates nothing.
std::filesystem::path finishedURL(const std::string& ext, const std::string& suffix = "");
// The same in a given folder with a given stamp; what finishedURL uses.
std::filesystem::path firstFreeName(const std::filesystem::path& folder, const std::string& stamp,
                                    const std::string& ext, const std::string& suffix);

}  // namespace orbelline::Paths
