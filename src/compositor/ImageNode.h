#pragma once
// One step of an image recipe. Internal to the compositor folder: Image builds the nodes, the
// renderer reads them. Nodes are immutable once built and shared between images and threads.
#include <QImage>
#include <memory>

#include "compositor/Image.h"

namespace orbelline {

struct ImageNode {
  enum class Kind {
    empty,
    frame,            // `frame`, opaque, extent (0, 0, w, h)
    bitmap,           // `bitmap` (premultiplied ARGB32) at `rect`
    constant,         // `color` everywhere
    roundedRect,      // `rect`, `radius`, `color`
    transform,        // `first` mapped by `transform`
    crop,             // `first` limited to `rect`
    over,             // `first` over `second`
    blur,             // `first` blurred with `sigma`
    blendWithMask,    // `first` (input), `second` (background), `third` (mask)
    dissolve,         // from `first` towards `second` at `time`
  };

  Kind kind = Kind::empty;
  RectF extent;

  PixelBufferRef frame;
  YuvColorSpace yuv = YuvColorSpace::bt601;
  QImage bitmap;
  ColorF color;
  RectF rect;
  double radius = 0;
  double sigma = 0;
  double time = 0;
  ScaleTranslate transform;
  std::shared_ptr<const ImageNode> first, second, third;
};

}  // namespace orbelline
