#pragma once
// Recovers work movies left in the work folder by recordings that did not finish (a crash, a power
// cut, a writer that could not finish). Each one not held by a running recording (WorkMovieLock)
// is mixed down by the Finalizer to the Desktop as "Orbelline Live <its stamp> (recovered).mp4",
// or, when mixing fails, moved there as "Orbelline Live <its stamp> (recovered, unmixed).mov". The
// work movie is removed only once its file is complete on the Desktop. Every step is logged.
//
// A killed recording loses the end that the writer had not yet written out as a fragment (see
// docs/work-movie.md).
//
// A work movie that "--keepwork" left in the work folder on purpose carries a marker file beside
// it ("<movie>.kept"); recovery leaves it alone, so it is neither mixed down a second time nor
// removed.
//
// Main-thread task.
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace orbelline {

// Recovers from Paths::workFolder() to Paths::desktop(); returns the last file put on the Desktop
// as a mixed-down video (an unmixed one is not returned), or none.
QCoro::Task<std::optional<QString>> recoverInterruptedRecordings();

// A work movie that a fault cut inside a box other than the media data (a fragment's header, when
// the disk filled or the program ended as it was written) cannot be opened at all, though every
// fragment before it is whole. This cuts such a movie back to the end of its last whole box, so
// that it plays up to there; a movie cut inside its media data is left as it is (it reads up to the
// cut). Returns the bytes removed (0 when nothing was); logs what it did. Never touches a movie
// whose boxes cannot be walked from the start.
uint64_t trimUnfinishedBox(const std::filesystem::path& workMovie);

// The marker of a work movie kept on purpose.
std::filesystem::path keptMarkerFor(const std::filesystem::path& workMovie);
// Marks workMovie as kept on purpose; logs and answers false when the marker cannot be written.
bool markWorkMovieKept(const std::filesystem::path& workMovie);

// What recovery runs on; the real Finalizer and folders by default.
struct RecoveryServices {
  std::filesystem::path workFolder;
  std::filesystem::path desktop;
  // Mixes source down into output (Finalizer::run's contract, without progress).
  std::function<QCoro::Task<>(std::filesystem::path source, std::filesystem::path output)> finalize;
};
QCoro::Task<std::optional<QString>> recoverInterruptedRecordings(RecoveryServices services);

}  // namespace orbelline
