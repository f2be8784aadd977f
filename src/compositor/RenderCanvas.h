#pragma once
// Draws flattened layers into premultiplied BGRA memory. Internal to the renderer; runs on the
// calling thread and keeps its scratch memory per thread.
#include <QImage>
#include <cstdint>
#include <vector>

#include "compositor/RenderLayers.h"

namespace orbelline {

// Whole-pixel rectangle in canvas pixels (x right, y down); right and bottom exclusive.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool isEmpty() const { return right <= left || bottom <= top; }
  PixelRect intersected(const PixelRect& other) const;
};

struct Canvas {
  uint8_t* pixels = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  RectF region;         // the image area shown, whole-pixel edges, size width x height
  bool opaque = false;  // every pixel's alpha is 255 (set by drawLayers)
  bool clear = false;   // every pixel is transparent black (set by drawLayers)
  PixelRect hidden;     // pixels a layer still to come paints opaquely: drawing there is wasted

  uint8_t* row(int y) const { return pixels + static_cast<ptrdiff_t>(y) * stride; }
  PixelRect bounds() const { return {0, 0, width, height}; }
};

// Paints the layers over the whole canvas; pixels no layer reaches become transparent black.
void drawLayers(const std::vector<Layer>& layers, Canvas& canvas);

// Renders `area` (whole pixels, finite, not empty) of a node into a new premultiplied bitmap; a null
// image when it cannot be allocated.
QImage renderNodeBitmap(const ImageNode& node, const RectF& area);

}  // namespace orbelline
