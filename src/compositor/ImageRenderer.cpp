/*
 * Turns a region of a recipe into pixels, in a buffer the caller supplies or in a new bitmap. Both
 * routes snap the region to whole pixels, check it, then flatten the recipe into layers and draw
 * these on a canvas over the target memory.
 */
#include "compositor/ImageRenderer.h"

#include <cmath>

#include "compositor/RenderCanvas.h"

namespace orbelline {
namespace {

RectF wholePixels(const RectF& region) {
  // Rounds edges, so neighbouring regions still meet: x 0.4 with width 1.2 ends at 1.6 and becomes
  // 0 to 2, not 1 wide.
  const double left = std::round(region.x), bottom = std::round(region.y);
  return {left, bottom, std::round(region.maxX()) - left, std::round(region.maxY()) - bottom};
}

void renderInto(const Image& image, const RectF& region, uint8_t* pixels, int stride) {
  Canvas canvas{pixels, stride, static_cast<int>(region.width), static_cast<int>(region.height), region};
  drawLayers(flattenImage(*image.node()), canvas);
}

}  // namespace

bool ImageRenderer::render(const Image& image, const RectF& region, PixelBuffer& bgraOut) const {
  const RectF area = wholePixels(region);
  if (area.isEmpty() || bgraOut.format != PixelFormat::bgra || bgraOut.planes[0] == nullptr ||
      bgraOut.width != static_cast<int>(area.width) || bgraOut.height != static_cast<int>(area.height)) {
    return false;
  }
  renderInto(image, area, bgraOut.planes[0], bgraOut.strides[0]);
  return true;
}

QImage ImageRenderer::renderImage(const Image& image, const RectF& region) const {
  const RectF area = wholePixels(region);
  // Allows 2^27 pixels, such as 16384 x 8192, or 512 MiB at 4 bytes each. The product is taken in
  // doubles, so it cannot overflow an int.
  if (area.isEmpty() || area.width * area.height > double(1 << 27)) return {};
  QImage bitmap(static_cast<int>(area.width), static_cast<int>(area.height), QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return {};
  renderInto(image, area, bitmap.bits(), static_cast<int>(bitmap.bytesPerLine()));
  return bitmap;
}

}  // namespace orbelline
