/*
 * Feeds camera frames and microphone blocks to their clap detectors and stores the resulting times
 * for other threads to read. Detection runs before the lock is taken, so neither feeding thread
 * waits for the other's analysis. Claps added directly go through the same keep step, and counts
 * and claps hand out copies.
 */
#include "engine/ClapTap.h"

#include <algorithm>
#include <cmath>

namespace orbelline {

void ClapTap::picture(const PixelBuffer& frame, double seconds) {
  if (!frame.planes[0]) return;
  // YUYV interleaves luma with chroma, so luma is every second byte of its single plane; the other
  // two formats have a luma plane of their own.
  const int step = frame.format == PixelFormat::yuyv ? 2 : 1;
  if (frame.format != PixelFormat::nv12 && frame.format != PixelFormat::i420 &&
      frame.format != PixelFormat::yuyv)
    return;
  const auto clap = pictureDetector_.feed(frame.planes[0], frame.width, frame.height,
                                          frame.strides[0], step, seconds);
  std::lock_guard guard(lock_);
  if (frame.captureTimeNs > 0) {
    lagSum_ += seconds - static_cast<double>(frame.captureTimeNs) * 1e-9;
    lagCount_ += 1;
  }
  if (clap) keep(seen_, seenCount_, *clap);
}

void ClapTap::sound(const AudioSampleBuffer& buffer) {
  if (!buffer.format || buffer.format->interleaved || buffer.format->type != SampleType::float32 ||
      buffer.frames <= 0 || !buffer.presentationTime.isValid())
    return;
  const int channels = std::min<int>(buffer.format->channels, 8);
  std::array<const float*, 8> planes{};
  for (int c = 0; c < channels; ++c) planes[static_cast<size_t>(c)] = buffer.floats(c);
  // The detector keeps onsets at least 0.3 s apart, so only a block of about 1.2 s could hold a
  // fifth.
  std::array<double, 4> onsets{};
  const int found = soundDetector_.feed(planes.data(), channels, buffer.frames,
                                        buffer.presentationTime.seconds(),
                                        buffer.format->sampleRate, onsets.data(),
                                        static_cast<int>(onsets.size()));
  if (found == 0) return;
  std::lock_guard guard(lock_);
  for (int i = 0; i < found; ++i) keep(heard_, heardCount_, onsets[static_cast<size_t>(i)]);
}

void ClapTap::addHeard(double seconds) {
  std::lock_guard guard(lock_);
  keep(heard_, heardCount_, seconds);
}

void ClapTap::addSeen(double seconds) {
  std::lock_guard guard(lock_);
  keep(seen_, seenCount_, seconds);
}

void ClapTap::keep(std::array<double, kMaxClaps>& list, int& count, double seconds) {
  // The caller holds lock_. The count runs on past 64 while the array stays full, which is why
  // claps() caps it.
  if (count < kMaxClaps) list[static_cast<size_t>(count)] = seconds;
  count += 1;
  lastClap_ = std::max(lastClap_, seconds);
}

ClapTap::Counts ClapTap::counts() const {
  std::lock_guard guard(lock_);
  return {heardCount_, seenCount_, lastClap_,
          lagCount_ ? lagSum_ / static_cast<double>(lagCount_) : std::nan("")};
}

ClapTap::Claps ClapTap::claps() const {
  std::array<double, kMaxClaps> heard{}, seen{};
  int heardCount = 0, seenCount = 0;
  {
    std::lock_guard guard(lock_);
    heard = heard_;
    seen = seen_;
    heardCount = std::min(heardCount_, kMaxClaps);
    seenCount = std::min(seenCount_, kMaxClaps);
  }
  // Built after the lock is released, so these allocations hold up neither feeding thread.
  return {std::vector<double>(heard.begin(), heard.begin() + heardCount),
          std::vector<double>(seen.begin(), seen.begin() + seenCount)};
}

}  // namespace orbelline
