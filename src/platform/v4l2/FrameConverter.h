#pragma once
// Turns the bytes of one V4L2 buffer into a pixel buffer from a pool: YUYV, NV12 and I420 are
// copied as they are; MJPEG is decoded with libjpeg-turbo into I420 (4:2:2 and other chroma
// layouts are brought to 4:2:0) and marked full range. The copy lets the driver's buffer go back
// at once.
//
// Thread affinity: one thread at a time (the camera's poll thread); frames it returns may be used
// and dropped on any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PixelBuffer.h"
#include "platform/v4l2/V4l2Device.h"

namespace orbelline::v4l2 {

class FrameConverter {
 public:
  FrameConverter(Encoding encoding, int width, int height, int bytesPerLine);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // The frame's picture, or null when the bytes are short or cannot be decoded (the frame is
  // then dropped; cameras send an occasional broken JPEG).
  PixelBufferRef convert(const uint8_t* data, size_t bytes);

 private:
  PixelBufferRef copyRaw(const uint8_t* data, size_t bytes);
  PixelBufferRef decodeJpeg(const uint8_t* data, size_t bytes);
  std::shared_ptr<PixelBufferPool>& poolFor(PixelFormat format, int width, int height);

  const Encoding encoding_;
  const int width_;
  const int height_;
  const int bytesPerLine_;
  std::shared_ptr<PixelBufferPool> pool_;
  void* jpeg_ = nullptr;               // tjhandle, created on the first JPEG
  std::vector<uint8_t> chromaScratch_;  // chroma planes of JPEGs that are not 4:2:0
};

}  // namespace orbelline::v4l2
