#pragma once
// Turns the work movie of a finished recording into the finished video: the first video track's
// packets copied unchanged (never decoded), every sound track decoded and placed on the movie's
// time line by its time stamps, summed at its recorded level, limited by one 48 kHz limiter
// (ceiling -1 dBFS, 3 ms look-ahead, 150 ms release), encoded once as AAC 256 kbit/s, and written
// with the video into an MPEG-4 file whose index sits at the front. A work movie without sound
// tracks gives a video-only file.
//
// The limiter's delay is not compensated: the finished sound lies 144 frames (3 ms) later than in
// the work movie, its first 144 frames are silent and the last 144 frames of the mix stay in the
// limiter.
//
// Threads: the run is a main-thread task. It copies the video on the queue
// "orbellinelive.final.video" and mixes and encodes the sound on "orbellinelive.final.audio", both
// at once and as fast as the file takes them; the two loops share only the output file (its own
// lock) and the run's failure state (its own lock). Each run owns everything it creates.
//
// The file is built beside the work movie under a name recovery ignores (buildingPathFor) and only
// moved to its place once it is complete, so no half-written file ever lies under the finished
// name. The same run can follow a recording while it is written (FollowingFinalizer); for the same
// work movie both give the same packets.
#include <QCoroTask>

#include <filesystem>
#include <functional>

namespace orbelline::Finalizer {

// Where the finished file of `source` is built: "<source>.finishing.mp4".
std::filesystem::path buildingPathFor(const std::filesystem::path& source);

// Finalizes `source` into `output` (an existing file there is replaced; the source is never
// changed). The file is built at buildingPathFor(source) and then renamed to output, or, on
// another file system, copied beside output under a hidden name, flushed and renamed. progress receives values from 0 to 1 on the main thread: while copying, the
// presentation time of each video packet over the movie's duration (none when the duration is
// 0 or unknown), never falling; and 1.0 exactly once, after the file is complete.
//
// Fails with:
// - the platform's error (PlatformError) when the movie cannot be opened or its tracks read;
// - LiveError "The recording has no picture." when it has no video track;
// - the platform's error, else LiveError "The recording cannot be read.", when reading cannot
//   start (no decoder for a sound track, say);
// - the platform's error when the output cannot be set up, LiveError "The file cannot be
//   written: " + building path when it cannot be opened, the platform's reason when the
//   finished file cannot be moved to output (its folder is missing, say);
// - the reader's error, else LiveError "Reading the recording failed.", when reading fails during
//   the copy (the partial output is removed);
// - the writer's error, else LiveError "The finished file could not be written.", when writing
//   fails or the file cannot be completed (the partial output is removed).
// A movie cut short (a crash while recording) is finished as far as it can be read.
QCoro::Task<> run(std::filesystem::path source, std::filesystem::path output,
                  std::function<void(double)> progress);

}  // namespace orbelline::Finalizer
