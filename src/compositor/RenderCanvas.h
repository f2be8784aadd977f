#pragma once
// Draws flattened layers into premultiplied BGRA memory. Internal to the renderer; runs on the
// calling thread and keeps its scratch memory per thread.
#include <QImage>
#include <algorithm>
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

struct PreparedSources;

// The pixels of `region`, width x height. A band canvas holds only rows bandTop ... bandBottom - 1
// of that area (its memory starts at row bandTop; `pixels` is the address row 0 would have): its
// geometry is the whole canvas's, so a layer drawn band by band lands on exactly the same pixels.
struct Canvas {
  uint8_t* pixels = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  RectF region;         // the image area shown, whole-pixel edges, size width x height
  bool opaque = false;  // every pixel within bounds() has alpha 255 (set by drawLayers)
  bool clear = false;   // every pixel within bounds() is transparent black (set by drawLayers)
  PixelRect hidden;     // pixels a layer still to come paints opaquely: drawing there is wasted
  int bandTop = 0;
  int bandBottom = 1 << 30;
  const PreparedSources* prepared = nullptr;  // pictures already scaled or converted for this render

  uint8_t* row(int y) const {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(pixels) +
                                      static_cast<uintptr_t>(static_cast<ptrdiff_t>(y) * stride));
  }
  // The pixels this canvas holds.
  PixelRect bounds() const { return {0, std::max(bandTop, 0), width, std::min(bandBottom, height)}; }
};

// Paints the layers over every pixel the canvas holds; pixels no layer reaches become transparent
// black.
void drawLayers(const std::vector<Layer>& layers, Canvas& canvas);

// Renders `area` (whole pixels, finite, not empty) of a node into a new premultiplied bitmap; a null
// image when it cannot be allocated.
QImage renderNodeBitmap(const ImageNode& node, const RectF& area);

}  // namespace orbelline
