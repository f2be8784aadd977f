#pragma once
// The reading side of finishing a work movie (a fragmented QuickTime movie: one H.264 video track
// and one AAC track per recorded sound source). Every reader below opens a demuxer of its own on
// the movie's bytes, so the video and each sound track are read independently: the video reader on
// one thread, the sound tracks together on another, with no demuxer shared between threads.
//
// A movie cut short (a crash while recording) is read up to the cut: reading that fails at the end
// of the file counts as its end. Reading that fails before the end throws PlatformError.
//
// A movie in a file is read front to back as a stream (never seeking back), the same way whether
// the file is complete or still being written (GrowingFile): so a run that follows a recording and
// a run after the fact see the same packets.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace orbelline {

class GrowingFile;

// Where a work movie's bytes come from: a file, a file still being written, or memory (the fuzz
// target).
class MovieBytes {
 public:
  static MovieBytes file(std::filesystem::path path);
  // A file that may still grow: a reader at its end waits for more until growth is marked complete.
  static MovieBytes growing(std::filesystem::path path, std::shared_ptr<const GrowingFile> growth);
  // The bytes are shared, never copied.
  static MovieBytes memory(std::shared_ptr<const std::vector<uint8_t>> bytes);

 private:
  friend class Demuxer;
  std::filesystem::path path_;
  std::shared_ptr<const GrowingFile> growth_;
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// One opened demuxer over MovieBytes. Not thread-safe: used by one thread at a time.
class Demuxer {
 public:
  // Opens the movie and reads its header; with probeStreams also reads ahead as far as needed to
  // know every stream's parameters (not for a file: a stream cannot go back to another track's
  // data, and a growing file may not yet hold what probing wants). Throws PlatformError with
  // FFmpeg's text.
  Demuxer(const MovieBytes& bytes, bool probeStreams);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  AVFormatContext* context() const { return format_; }
  // True when the movie is read as a stream (a file).
  bool streamed() const { return fileCursor_ != nullptr; }
  // Keeps only the given stream: the others are skipped without reading their data.
  void readOnly(int stream);
  // The next packet of the kept stream(s); false at the end of what can be read. Throws
  // PlatformError when reading fails before the end of the file.
  bool read(AVPacket* packet);

 private:
  struct MemoryCursor;
  struct FileCursor;
  void close();
  std::unique_ptr<MemoryCursor> cursor_;
  std::unique_ptr<FileCursor> fileCursor_;
  AVIOContext* io_ = nullptr;          // owned when reading from memory
  AVFormatContext* format_ = nullptr;  // owned
};

// What a work movie holds.
struct WorkMovieLayout {
  double durationSeconds = 0;      // the movie's duration; 0 when unknown
  int videoStream = -1;            // the first video track, -1 when there is none
  std::vector<int> soundStreams;   // every sound track, in file order
  // Where the sound ends at the latest, in frames of 1/48000 s: the movie's end, or a day when the
  // movie does not know its duration.
  int64_t soundEndFrame = 0;
};

// Reads the layout of an opened movie. A movie read as a stream does not know its duration: its
// durationSeconds is 0 and its sound ends with its sound tracks.
WorkMovieLayout inspect(const Demuxer& demuxer);

// The duration of a complete movie file in seconds (its index read through), 0 when unknown.
// For progress only: what is read never depends on it.
double movieDurationSeconds(const std::filesystem::path& path);

// The sum of the given sound tracks on the movie's time line, as 48 kHz stereo float. Each track is
// decoded, converted with libswresample and placed by its time stamps: a track that starts late, or
// whose time stamps jump (a gap in the recording, a picture delay), stays where it was recorded;
// time stamps within 10 ms of the expected place count as continuous. Sound before time zero and
// after endFrame is left out. Every track enters the sum at its recorded level.
//
// Thread: one at a time (the finishing audio queue). Throws PlatformError when a track cannot be
// decoded, LiveError "The recording cannot be read." when there is no decoder for it.
class SoundMixdown {
 public:
  static constexpr int sampleRate = 48000;

  SoundMixdown(const MovieBytes& bytes, const std::vector<int>& streams, int64_t endFrame);
  ~SoundMixdown();
  SoundMixdown(const SoundMixdown&) = delete;
  SoundMixdown& operator=(const SoundMixdown&) = delete;

  // Writes the next frames of the mix, from position(), into left and right (separate channel
  // buffers, overwritten) and returns how many it wrote: `frames`, fewer at the end of the mix,
  // 0 once the mix is over.
  int64_t read(float* left, float* right, int64_t frames);
  // Time line position of the next frame read() returns, in frames of 1/48000 s.
  int64_t position() const { return position_; }

 private:
  class Track;
  std::vector<std::unique_ptr<Track>> tracks_;
  int64_t position_ = 0;
  const int64_t endFrame_;
};

}  // namespace orbelline
