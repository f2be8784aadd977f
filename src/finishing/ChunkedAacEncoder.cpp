/*
 * Encodes stereo sound to AAC in overlapping chunks on parallel threads and hands the packets to
 * the sink in stream order. append fills a chunk on the caller's thread and submits it once full;
 * encoder threads take chunks from a queue, and a delivery thread passes on their packets by chunk
 * index. One mutex guards the queue, the chunks in flight, the counts and the stop, finish and
 * failure state, with one condition variable for waiting on them. finish must be the last call
 * that adds sound, since it gives the filling chunk away.
 */
#include "finishing/ChunkedAacEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/Errors.h"

namespace orbelline {
namespace {

const std::string notWritten = "The finished file could not be written.";
// Bounds the memory held: submit blocks while this many chunks are queued, being encoded or
// waiting for delivery.
constexpr int64_t maxChunksInFlight = 3;
constexpr int encoderThreads = 2;

}  // namespace

ChunkedAacEncoder::ChunkedAacEncoder(int64_t bitRate, PacketSink sink,
                                     std::function<void()> onThreadStart)
    : bitRate_(bitRate), sink_(std::move(sink)) {
  // Opening an encoder here reports unusable settings to the caller before a thread exists. The
  // chunks are encoded by contexts of their own with the same settings.
  description_ = openEncoder();
  filling_ = std::make_shared<Chunk>();
  filling_->keepFrom = std::numeric_limits<int64_t>::min();  // the first chunk keeps the priming
  for (int i = 0; i < encoderThreads; ++i) {
    threads_.emplace_back([this, onThreadStart] {
      if (onThreadStart) onThreadStart();
      encodeLoop();
    });
  }
  threads_.emplace_back([this, onThreadStart] {
    if (onThreadStart) onThreadStart();
    deliverLoop();
  });
}

ChunkedAacEncoder::~ChunkedAacEncoder() {
  // Without the stop, threads waiting for work would never return and the joins would hang. Chunks
  // not yet delivered are dropped, so finish must have returned first if they matter.
  stop();
  for (auto& thread : threads_) thread.join();
}

av::CodecContextPtr ChunkedAacEncoder::openEncoder() const {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  // The code passed is negative, so this check throws and aac is not null below.
  if (!aac) av::check(AVERROR_ENCODER_NOT_FOUND, notWritten);
  av::CodecContextPtr encoder(avcodec_alloc_context3(aac));
  if (!encoder) throw std::bad_alloc();
  encoder->sample_rate = sampleRate;
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder->bit_rate = bitRate_;
  encoder->time_base = AVRational{1, sampleRate};
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MPEG-4 keeps the decoder setup in the header
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av::check(av_channel_layout_copy(&encoder->ch_layout, &stereo), notWritten);
  av::check(avcodec_open2(encoder.get(), aac, nullptr), notWritten);
  // The encode loop steps by frameSize, so an encoder with another frame length is refused.
  if (encoder->frame_size != frameSize) av::check(AVERROR(EINVAL), notWritten);
  return encoder;
}

bool ChunkedAacEncoder::append(const float* left, const float* right, int64_t frames) {
  throwIfFailed();
  while (frames > 0) {
    Chunk& chunk = *filling_;
    const int64_t nextStart = (chunk.index + 1) * chunkFrames;
    // A chunk runs tailFrames past the start of the next one. Chunk 0 collects frames up to
    // chunkFrames + tailFrames, while chunk 1 begins at chunkFrames - leadFrames.
    const int64_t end = nextStart + tailFrames;
    const int64_t have = chunk.firstFrame + static_cast<int64_t>(chunk.left.size());
    const int64_t take = std::min(frames, end - have);
    chunk.left.insert(chunk.left.end(), left, left + take);
    chunk.right.insert(chunk.right.end(), right, right + take);
    left += take;
    right += take;
    frames -= take;
    if (have + take < end) break;
    // The next chunk begins with this one's last leadFrames + tailFrames frames.
    auto next = std::make_shared<Chunk>();
    next->index = chunk.index + 1;
    next->firstFrame = nextStart - leadFrames;
    next->keepFrom = nextStart;
    const auto from = static_cast<size_t>(next->firstFrame - chunk.firstFrame);
    next->left.reserve(static_cast<size_t>(chunkFrames + leadFrames + tailFrames));
    next->right.reserve(next->left.capacity());
    next->left.assign(chunk.left.begin() + static_cast<std::ptrdiff_t>(from), chunk.left.end());
    next->right.assign(chunk.right.begin() + static_cast<std::ptrdiff_t>(from), chunk.right.end());
    // This equals the next chunk's keepFrom, so a packet time in the overlap is kept by one chunk
    // and discarded by the other.
    chunk.keepUntil = nextStart;
    // chunk refers to the object given away here and may be freed by the delivery thread, so it
    // must not be used after this line.
    submit(std::move(filling_));
    filling_ = std::move(next);
    // submit returns without queueing when encoding has stopped; a failure behind that is raised
    // here.
    throwIfFailed();
  }
  std::lock_guard lock(mutex_);
  return !stopping_;
}

bool ChunkedAacEncoder::finish() {
  throwIfFailed();
  // No chunk follows, so the last one keeps its packets to the end, including those that come out
  // of the flush.
  filling_->keepUntil = std::numeric_limits<int64_t>::max();
  submit(std::move(filling_));
  std::unique_lock lock(mutex_);
  // Set only after the last chunk is queued: an encoder thread that sees this with an empty queue
  // exits, and the chunk would find nobody to encode it.
  finishing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopping_ || delivered_ == submitted_; });
  // throwIfFailed locks the same mutex, so it has to be released around the call.
  lock.unlock();
  throwIfFailed();
  lock.lock();
  return !stopping_;
}

void ChunkedAacEncoder::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

void ChunkedAacEncoder::throwIfFailed() {
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

void ChunkedAacEncoder::submit(std::shared_ptr<Chunk> chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || submitted_ - delivered_ < maxChunksInFlight; });
  if (stopping_) return;
  // The map lets delivery find the chunk by index, while the queue hands it to whichever encoder
  // thread is free.
  inFlight_[chunk->index] = chunk;
  toEncode_.push_back(std::move(chunk));
  ++submitted_;
  changed_.notify_all();
}

void ChunkedAacEncoder::encodeLoop() {
  for (;;) {
    std::shared_ptr<Chunk> chunk;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || finishing_ || !toEncode_.empty(); });
      // Finishing alone does not end the thread; chunks still queued are encoded first, whereas a
      // stop abandons them.
      if (stopping_ || toEncode_.empty()) return;
      chunk = std::move(toEncode_.front());
      toEncode_.pop_front();
    }
    try {
      // Runs without the lock, so that chunks are encoded at the same time and append can go on
      // filling.
      encode(*chunk);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stopping_ = true;
      changed_.notify_all();
      return;
    }
    std::lock_guard lock(mutex_);
    // Set under the lock after the packets are complete; delivery does not touch them before it
    // sees this.
    chunk->encoded = true;
    changed_.notify_all();
  }
}

void ChunkedAacEncoder::encode(Chunk& chunk) const {
  // A fresh encoder for each chunk makes chunks independent of each other. It starts without
  // history, so the packets before keepFrom serve as its run-in and are discarded.
  const av::CodecContextPtr encoder = openEncoder();
  const av::FramePtr frame = av::makeFrame();
  const av::PacketPtr packet = av::makePacket();
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = sampleRate;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av::check(av_channel_layout_copy(&frame->ch_layout, &stereo), notWritten);
  auto drain = [&] {
    for (;;) {
      const int received = avcodec_receive_packet(encoder.get(), packet.get());
      // EAGAIN means the encoder wants more sound, EOF that the flush is complete; neither is a
      // failure.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      av::check(received, notWritten);
      if (packet->pts >= chunk.keepFrom && packet->pts < chunk.keepUntil) {
        av::PacketPtr kept = av::makePacket();
        av_packet_move_ref(kept.get(), packet.get());
        chunk.packets.push_back(std::move(kept));
      } else {
        av_packet_unref(packet.get());
      }
    }
  };
  const auto total = static_cast<int64_t>(chunk.left.size());
  for (int64_t offset = 0; offset < total; offset += frameSize) {
    // Only the last step can be shorter than frameSize. A chunk without sound skips the loop and
    // is just flushed.
    frame->nb_samples = static_cast<int>(std::min<int64_t>(frameSize, total - offset));
    av::check(av_frame_get_buffer(frame.get(), 0), notWritten);
    std::memcpy(frame->data[0], chunk.left.data() + offset, sizeof(float) * frame->nb_samples);
    std::memcpy(frame->data[1], chunk.right.data() + offset, sizeof(float) * frame->nb_samples);
    frame->pts = chunk.firstFrame + offset;
    av::check(avcodec_send_frame(encoder.get(), frame.get()), notWritten);
    // Unref also resets the format, rate and layout, which av_frame_get_buffer needs to size the
    // next buffer, so they are set again.
    av_frame_unref(frame.get());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    av::check(av_channel_layout_copy(&frame->ch_layout, &stereo), notWritten);
    drain();
  }
  // A null frame starts the flush, which brings out the packets the encoder still holds back.
  av::check(avcodec_send_frame(encoder.get(), nullptr), notWritten);
  drain();
  // The sound is not needed any more; only the packets wait for delivery.
  chunk.left = {};
  chunk.right = {};
}

void ChunkedAacEncoder::deliverLoop() {
  for (int64_t index = 0;; ++index) {
    std::shared_ptr<Chunk> chunk;
    {
      std::unique_lock lock(mutex_);
      // If chunk 1 is encoded before chunk 0, it stays in the map until chunk 0 has been
      // delivered.
      changed_.wait(lock, [&] {
        const auto found = inFlight_.find(index);
        return stopping_ || (found != inFlight_.end() && found->second->encoded) ||
               (finishing_ && delivered_ == submitted_);
      });
      const auto found = inFlight_.find(index);
      if (stopping_ || found == inFlight_.end()) return;
      chunk = found->second;
    }
    for (auto& packet : chunk->packets) {
      bool more = false;
      try {
        // The sink is called without the lock, so a slow one does not hold up the encoder threads.
        more = sink_(packet.get());
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      // A sink that throws leaves more false, so it stops the encoding like one that returns
      // false, but with the failure stored for the caller.
      if (!more) {
        stop();
        return;
      }
    }
    std::lock_guard lock(mutex_);
    inFlight_.erase(index);
    // Frees a place for a waiting submit and lets finish return once the counts match.
    ++delivered_;
    changed_.notify_all();
  }
}

}  // namespace orbelline
