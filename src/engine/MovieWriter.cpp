/*
 * Muxes a video track and sound tracks into a fragmented QuickTime file through libavformat. A
 * writer is created on a path, given its inputs, and then started; writing the header closes the
 * set of tracks. Samples enter through a WriterInput, go to its track, and come back as packets to
 * `Shared::writePacket`, with sound released according to how far the video has got. Finishing and
 * cancelling close the file on the writer's serial queue, behind work already there. Status,
 * failure and session times sit in `Shared` under one lock, and the status decides whether packets
 * still reach the file.
 */
#include "engine/MovieWriter.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <mutex>
#include <system_error>
#include <thread>

#include "engine/MovieWriterTracks.h"

namespace orbelline {
namespace writer_detail {

PlatformError avError(const std::string& what, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  // The one cause a user can act on is said first, in plain words.
  if (error == AVERROR(ENOSPC) || error == AVERROR(EDQUOT)) {
    // A full disk during a packet write reads "The disk is full. The movie could not be written:
    // No space left on device"; an exceeded quota gets the same opening with its own system text.
    return PlatformError("The disk is full. " + what + ": " + text);
  }
  return PlatformError(what + ": " + text);
}

Shared::~Shared() {
  // The last reference may go inside a work item of the writer's own queue; a queue cannot
  // be joined from its own thread, so another thread lets go of it.
  if (queue && queue->isCurrent()) {
    // The move empties the member first, so destroying the remaining fields does not join the
    // queue on this thread.
    std::thread([q = std::move(queue)]() mutable { q.reset(); }).detach();
  }
}

WriterStatus Shared::currentStatus() const {
  std::lock_guard guard(lock);
  return status;
}

// The first failure wins: once the status has left `writing`, later errors are ignored, so a
// cancelled or completed writer never turns into a failed one. It takes `lock`, so call it without
// holding that.
void Shared::fail(const PlatformError& error) {
  std::lock_guard guard(lock);
  if (status != WriterStatus::writing) return;
  status = WriterStatus::failed;
  failure = error;
}

// Reads status and start under one lock, so the pair is consistent. An invalid time means either
// that the writer is not writing or that `startSession` has not set a start yet.
MediaTime Shared::writingSessionStart() const {
  std::lock_guard guard(lock);
  return status == WriterStatus::writing ? sessionStart : MediaTime::invalid();
}

MediaTime Shared::sessionStartTime() const {
  std::lock_guard guard(lock);
  return sessionStart;
}

MediaTime Shared::sessionEndTime() const {
  std::lock_guard guard(lock);
  return sessionEnd;
}

void Shared::markTracksFinished() {
  if (videoTrack) videoTrack->markFinished();
  for (auto& track : soundTracks) track->markFinished();
}

void Shared::writePacket(AVPacket* packet, AVStream* stream) {
  if (currentStatus() != WriterStatus::writing) return;
  packet->stream_index = stream->index;
  // `av_write_frame` does not interleave the streams, so packets land in the order of the calls;
  // the order between sound and video has to be settled before this point.
  const int error = av_write_frame(format.get(), packet);
  if (error < 0) fail(avError("The movie could not be written", error));
}

// Lets every sound track release what the video's new reach allows. Without a video track the
// reach is empty, so sound has no video to wait for.
void Shared::videoAdvanced() {
  const std::optional<VideoReach> reach =
      videoTrack ? std::optional(videoTrack->reach()) : std::nullopt;
  for (auto& track : soundTracks) track->release(*this, reach);
}

// Drains the tracks before the trailer, since their last packets must precede it. A failure while
// draining skips the trailer, but the file is still closed.
void Shared::finish() {
  if (videoTrack) videoTrack->finish(*this);
  for (auto& track : soundTracks) track->finish(*this);
  if (currentStatus() == WriterStatus::writing) {
    const int error = av_write_trailer(format.get());
    if (error < 0) fail(avError("The movie could not be finished", error));
  }
  if (format->pb) {
    const int error = avio_closep(&format->pb);
    if (error < 0) fail(avError("The movie could not be closed", error));
  }
  std::lock_guard guard(lock);
  // Checked again because the trailer or the close may have failed, or a cancel may have come in
  // meanwhile; those outcomes stay.
  if (status == WriterStatus::writing) status = WriterStatus::completed;
}

}  // namespace writer_detail

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------
// WriterInput

WriterInput::WriterInput(std::shared_ptr<Shared> shared, std::shared_ptr<VideoTrack> video,
                         std::shared_ptr<SoundTrack> sound)
    : shared_(std::move(shared)), video_(std::move(video)), sound_(std::move(sound)) {}

WriterInput::~WriterInput() = default;

bool WriterInput::isVideo() const { return video_ != nullptr; }

// Relies on exactly one of the two tracks being set, as `addVideoInput` and `addSoundInput` do.
Track& WriterInput::track() const {
  if (video_) return *video_;
  return *sound_;
}

bool WriterInput::isReadyForMoreMediaData() const {
  if (track().isFinished() || shared_->currentStatus() != WriterStatus::writing) return false;
  // Video is ready for as long as the writer writes; only a sound track can hold its caller back.
  return video_ || sound_->isReady();
}

void WriterInput::markAsFinished() { track().markFinished(); }

int64_t WriterInput::droppedBuffers() const { return sound_ ? sound_->droppedBuffers() : 0; }

std::shared_ptr<PixelBufferPool> WriterInput::pixelBufferPool() const {
  return video_ ? video_->pool() : nullptr;
}

bool WriterInput::appendPixelBuffer(const PixelBufferRef& bgra, MediaTime presentationTime) {
  return video_ && video_->append(shared_, bgra, presentationTime);
}

bool WriterInput::appendSampleBuffer(const AudioSampleBufferRef& buffer) {
  return sound_ && sound_->append(shared_, buffer);
}

// ---------------------------------------------------------------------------------------------
// MovieWriter

MovieWriter::MovieWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

MovieWriter::~MovieWriter() = default;

std::shared_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& url) {
  // The encoders' statistics and notes at the default level would fill the terminal; errors stay.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    // Changes the level only if it is still the library's default, so a level chosen elsewhere in
    // the process is kept.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  });
  auto shared = std::make_shared<Shared>();
  shared->url = url;
  AVFormatContext* context = nullptr;
  int error = avformat_alloc_output_context2(&context, nullptr, "mov", url.c_str());
  if (error < 0 || !context) throw avError("The movie writer could not be created", error);
  // Ownership passes on before the file is opened, so the throw below releases the context too.
  shared->format.reset(context);
  error = avio_open(&context->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (error < 0) throw avError(url.string(), error);
  shared->queue = SerialQueue::make("orbellinelive.moviewrite", QueuePriority::userInitiated);
  return std::shared_ptr<MovieWriter>(new MovieWriter(std::move(shared)));
}

const std::filesystem::path& MovieWriter::url() const { return shared_->url; }

// Works once: the flag is set even when the header fails, so neither a retry nor a late input is
// accepted.
bool MovieWriter::startWriting() {
  if (shared_->headerWritten) return false;
  AVDictionary* options = nullptr;
  // Fragments start at every key frame (one every 2 s) and after 2 s at the latest; the movie
  // header follows the first fragment, so that it carries each track's start.
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+delay_moov", 0);
  // In microseconds: 2000000 is 2 s.
  av_dict_set(&options, "frag_duration", "2000000", 0);
  // Each fragment goes to the file as soon as the muxer has it: left in the I/O buffer, the last
  // fragments of a killed recording were lost with it (4 to 6 s instead of at most 2).
  av_dict_set(&options, "flush_packets", "1", 0);
  const int error = avformat_write_header(shared_->format.get(), &options);
  // `avformat_write_header` leaves the options it did not use in the dictionary, which still has
  // to be freed.
  av_dict_free(&options);
  shared_->headerWritten = true;
  std::lock_guard guard(shared_->lock);
  if (error < 0) {
    // Set directly because `fail()` acts only on a writer that is already writing.
    shared_->status = WriterStatus::failed;
    shared_->failure = avError("The movie could not be started", error);
    return false;
  }
  shared_->status = WriterStatus::writing;
  return true;
}

void MovieWriter::startSession(MediaTime sourceTime) {
  std::lock_guard guard(shared_->lock);
  // The first start stays, whereas `endSession` below keeps the latest end.
  if (!shared_->sessionStart.isValid()) shared_->sessionStart = sourceTime;
}

void MovieWriter::endSession(MediaTime sourceTime) {
  std::lock_guard guard(shared_->lock);
  shared_->sessionEnd = sourceTime;
}

std::shared_ptr<WriterInput> MovieWriter::addVideoInput(const VideoTrackSettings& settings) {
  if (shared_->headerWritten || shared_->videoTrack) return nullptr;
  auto track = VideoTrack::open(settings, shared_->format.get());
  if (!track) return nullptr;
  // Held twice: here for draining at the end, and by the input for appending.
  shared_->videoTrack = track;
  return std::shared_ptr<WriterInput>(new WriterInput(shared_, std::move(track), nullptr));
}

std::shared_ptr<WriterInput> MovieWriter::addSoundInput(const SoundTrackSettings& settings) {
  if (shared_->headerWritten) return nullptr;
  auto track = SoundTrack::open(settings, shared_->format.get());
  if (!track) return nullptr;
  shared_->soundTracks.push_back(track);
  return std::shared_ptr<WriterInput>(new WriterInput(shared_, nullptr, std::move(track)));
}

// Tracks are marked finished at once on the calling thread, the rest is queued. The completion
// runs on the writer's queue after failures as well, so the caller has to look at `status()`.
void MovieWriter::finishWriting(std::function<void()> completion) {
  shared_->markTracksFinished();
  shared_->queue->async([shared = shared_, completion = std::move(completion)] {
    if (shared->currentStatus() == WriterStatus::writing) {
      shared->finish();
    } else if (shared->format->pb) {
      // A writer that is not writing gets no trailer, only its file closed.
      avio_closep(&shared->format->pb);
    }
    if (completion) completion();
  });
}

// Deletes the file unless the movie is already completed. A failed writer can be cancelled too;
// its failure stays readable through `error()`.
void MovieWriter::cancelWriting() {
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->status == WriterStatus::completed || shared_->status == WriterStatus::cancelled) {
      return;
    }
    // Set before waiting on the queue, so work still queued there writes no more packets. The lock
    // is released first because that work needs it.
    shared_->status = WriterStatus::cancelled;
  }
  shared_->markTracksFinished();
  // Waits, so the file is closed and its removal tried by the time this returns.
  shared_->queue->sync([shared = shared_.get()] {
    if (shared->format->pb) avio_closep(&shared->format->pb);
    std::error_code ignored;
    std::filesystem::remove(shared->url, ignored);
  });
}

WriterStatus MovieWriter::status() const { return shared_->currentStatus(); }

std::optional<PlatformError> MovieWriter::error() const {
  std::lock_guard guard(shared_->lock);
  return shared_->failure;
}

}  // namespace orbelline
