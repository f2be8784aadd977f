/*
 * Copies or decodes one driver buffer into a pooled frame. convert turns away empty input, then
 * sends MJPEG to decodeJpeg and the rest to copyRaw, and both take their frame from poolFor. The
 * pool, the decompressor handle and the chroma scratch memory are kept from frame to frame, so
 * calls must not overlap. Raw sizes come from the constructor, JPEG sizes from each picture's own
 * header.
 */
#include "platform/v4l2/FrameConverter.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <turbojpeg.h>

#include <cstring>

namespace orbelline::v4l2 {

FrameConverter::FrameConverter(Encoding encoding, int width, int height, int bytesPerLine)
    : encoding_(encoding), width_(width), height_(height), bytesPerLine_(bytesPerLine) {}

FrameConverter::~FrameConverter() {
  if (jpeg_) tjDestroy(static_cast<tjhandle>(jpeg_));
}

std::shared_ptr<PixelBufferPool>& FrameConverter::poolFor(PixelFormat format, int width, int height) {
  // A JPEG header can announce another size than the frame before, so the pool is replaced
  // whenever format or size differs; otherwise the same one keeps serving.
  if (!pool_ || pool_->format() != format || pool_->width() != width || pool_->height() != height)
    pool_ = PixelBufferPool::make(format, width, height);
  return pool_;
}

PixelBufferRef FrameConverter::convert(const uint8_t* data, size_t bytes) {
  // Device::dequeue reports a buffer the driver marked faulty with zero bytes, so such a frame
  // ends here as null.
  if (!data || bytes == 0 || width_ <= 0 || height_ <= 0) return nullptr;
  if (encoding_ == Encoding::mjpeg) return decodeJpeg(data, bytes);
  return copyRaw(data, bytes);
}

PixelBufferRef FrameConverter::copyRaw(const uint8_t* data, size_t bytes) {
  const int w = width_, h = height_;
  // Rounded up so that an odd size keeps its last column and row: width 5 gives 3 chroma samples.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (encoding_) {
    case Encoding::yuyv: {
      const int stride = bytesPerLine_ > 0 ? bytesPerLine_ : cw * 4;
      // The last row may come without its padding: 640x480 with a stride of 1344 needs 1344 x 479
      // + 1280 = 645056 bytes.
      if (bytes < size_t(stride) * (h - 1) + size_t(cw) * 4) return nullptr;
      PixelBufferRef frame = poolFor(PixelFormat::yuyv, w, h)->acquire();
      libyuv::CopyPlane(data, stride, frame->planes[0], frame->strides[0], cw * 4, h);
      return frame;
    }
    case Encoding::nv12: {
      const int stride = bytesPerLine_ > 0 ? bytesPerLine_ : w;
      const size_t lumaBytes = size_t(stride) * h;
      if (bytes < lumaBytes + size_t(stride) * (ch - 1) + size_t(cw) * 2) return nullptr;
      PixelBufferRef frame = poolFor(PixelFormat::nv12, w, h)->acquire();
      libyuv::CopyPlane(data, stride, frame->planes[0], frame->strides[0], w, h);
      libyuv::CopyPlane(data + lumaBytes, stride, frame->planes[1], frame->strides[1], cw * 2, ch);
      return frame;
    }
    case Encoding::i420: {
      const int stride = bytesPerLine_ > 0 ? bytesPerLine_ : w;
      // A chroma row is half a luma row, padding included. An odd stride of 5 gives 2 bytes where
      // width 5 needs 3, and the check below refuses the frame.
      const int chromaStride = stride / 2;
      const size_t lumaBytes = size_t(stride) * h;
      const size_t chromaBytes = size_t(chromaStride) * ch;
      if (chromaStride < cw || bytes < lumaBytes + 2 * chromaBytes) return nullptr;
      PixelBufferRef frame = poolFor(PixelFormat::i420, w, h)->acquire();
      libyuv::CopyPlane(data, stride, frame->planes[0], frame->strides[0], w, h);
      libyuv::CopyPlane(data + lumaBytes, chromaStride, frame->planes[1], frame->strides[1], cw, ch);
      libyuv::CopyPlane(data + lumaBytes + chromaBytes, chromaStride, frame->planes[2],
                        frame->strides[2], cw, ch);
      return frame;
    }
    default:
      return nullptr;
  }
}

PixelBufferRef FrameConverter::decodeJpeg(const uint8_t* data, size_t bytes) {
  if (!jpeg_) jpeg_ = tjInitDecompress();
  auto handle = static_cast<tjhandle>(jpeg_);
  if (!handle) return nullptr;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, bytes, &w, &h, &subsamp, &colorspace) != 0) return nullptr;
  if (w <= 0 || h <= 0) return nullptr;

  PixelBufferRef frame = poolFor(PixelFormat::i420, w, h)->acquire();
  frame->fullRange = true;  // JFIF: Y and CbCr use the whole byte
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const auto decoded = [&](int result) {
    // A warning (a damaged but complete picture) still gives a usable frame.
    return result == 0 || tjGetErrorCode(handle) == TJERR_WARNING;
  };

  if (subsamp == TJSAMP_420 || subsamp == TJSAMP_GRAY) {
    unsigned char* planes[3] = {frame->planes[0], frame->planes[1], frame->planes[2]};
    int strides[3] = {frame->strides[0], frame->strides[1], frame->strides[2]};
    if (!decoded(tjDecompressToYUVPlanes(handle, data, bytes, planes, w, strides, h, 0)))
      return nullptr;
    if (subsamp == TJSAMP_GRAY) {
      // A grey JPEG has no chroma to decode. 128 is the neutral value; without it the pooled frame
      // could show colours left from earlier use.
      for (int p = 1; p < 3; ++p) std::memset(frame->planes[p], 128, frame->planeBytes(p));
    }
    return frame;
  }

  // Other chroma layouts (4:2:2 from most webcams, 4:4:4, ...): luma straight into the frame,
  // chroma into scratch planes, then box-scaled to 4:2:0.
  const int pw = tjPlaneWidth(1, w, subsamp), ph = tjPlaneHeight(1, h, subsamp);
  if (pw <= 0 || ph <= 0) return nullptr;
  // Both chroma planes lie one after the other: a 1280x720 picture in 4:2:2 has planes of 640x720,
  // so 921600 bytes together, and each is then scaled to 640x360.
  chromaScratch_.resize(size_t(pw) * ph * 2);
  unsigned char* planes[3] = {frame->planes[0], chromaScratch_.data(),
                              chromaScratch_.data() + size_t(pw) * ph};
  int strides[3] = {frame->strides[0], pw, pw};
  if (!decoded(tjDecompressToYUVPlanes(handle, data, bytes, planes, w, strides, h, 0)))
    return nullptr;
  for (int p = 1; p < 3; ++p) {
    libyuv::ScalePlane(planes[p], pw, pw, ph, frame->planes[p], frame->strides[p], cw, ch,
                       libyuv::kFilterBox);
  }
  return frame;
}

}  // namespace orbelline::v4l2
