#pragma once
// Turns a region of an image recipe into pixels. One renderer is shared by the engine, the
// compositor, the preview queue and the recording's render queue: it holds no mutable state (scratch
// memory is per thread), so any number of threads may render at once.
//
// Recipes of the shape the compositor builds (frames and bitmaps scaled, placed and cropped, constant
// colours, rounded rectangles, a rounded-rectangle mask over an opaque picture, a dissolve) are
// flattened into a short list of layers drawn straight into the output with libyuv kernels and the
// renderer's own row kernels; YUV frames are reduced in YUV and converted a row at a time as they
// are scaled, and a dissolve is drawn and mixed in cache-sized bands of rows. Anything else (a
// blur, a mask that is not a rounded rectangle) is rendered into an intermediate bitmap first.
#include <QImage>

#include "compositor/Image.h"
#include "core/PixelBuffer.h"

namespace orbelline {

class ImageRenderer {
 public:
  // Renders `region` (whole-pixel edges; fractional edges are rounded to the nearest pixel) of
  // `image` into `bgraOut`, whose size must equal the region's size. Where the image is transparent
  // the output is transparent black. Returns false (and leaves `bgraOut` unchanged) when the sizes
  // or the output format do not fit.
  bool render(const Image& image, const RectF& region, PixelBuffer& bgraOut) const;
  // Renders `region` into a new bitmap of the region's size, QImage::Format_ARGB32_Premultiplied
  // (for an opaque image these are the same bytes as Format_ARGB32). A null image when the region is
  // empty or too large to allocate.
  QImage renderImage(const Image& image, const RectF& region) const;
};

}  // namespace orbelline
