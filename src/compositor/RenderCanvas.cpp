#include "compositor/RenderCanvas.h"

#include <libyuv.h>

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "compositor/PixelRows.h"
#include "compositor/RasterWriter.h"

namespace orbelline {
namespace {

using NodeKind = ImageNode::Kind;

constexpr double kPixelLimit = 1 << 28;

int roundEdge(double value) { return static_cast<int>(std::lround(std::clamp(value, -kPixelLimit, kPixelLimit))); }

// Image rectangle (y up) to canvas pixels (y down), edges still fractional.
PixelShape toPixels(const RectF& rect, const Canvas& canvas) {
  PixelShape shape;
  shape.left = std::clamp(rect.x - canvas.region.x, -kPixelLimit, kPixelLimit);
  shape.right = std::clamp(rect.maxX() - canvas.region.x, -kPixelLimit, kPixelLimit);
  shape.top = std::clamp(canvas.region.maxY() - rect.maxY(), -kPixelLimit, kPixelLimit);
  shape.bottom = std::clamp(canvas.region.maxY() - rect.y, -kPixelLimit, kPixelLimit);
  return shape;
}

PixelShape toPixels(const RoundedShape& shape, const Canvas& canvas) {
  PixelShape pixels = toPixels(shape.rect, canvas);
  pixels.radiusX = shape.radiusX;
  pixels.radiusY = shape.radiusY;
  return pixels;
}

// Rectangle edges rounded to the nearest pixel edge.
PixelRect nearestPixels(const RectF& rect, const Canvas& canvas) {
  const PixelShape shape = toPixels(rect, canvas);
  return {roundEdge(shape.left), roundEdge(shape.top), roundEdge(shape.right), roundEdge(shape.bottom)};
}

// The whole pixels a shape touches.
PixelRect touchedPixels(const PixelShape& shape) {
  return {static_cast<int>(std::floor(shape.left)), static_cast<int>(std::floor(shape.top)),
          static_cast<int>(std::ceil(shape.right)), static_cast<int>(std::ceil(shape.bottom))};
}

RectF toImage(const PixelRect& rect, const Canvas& canvas) {
  return {canvas.region.x + rect.left, canvas.region.maxY() - rect.bottom, double(rect.width()),
          double(rect.height())};
}

uint32_t premultiplied(const ColorF& color, double opacity) {
  const double alpha = std::clamp(color.alpha * opacity, 0.0, 1.0);
  auto channel = [&](double value) { return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * alpha * 255)); };
  return channel(color.blue) | channel(color.green) << 8 | channel(color.red) << 16 |
         static_cast<uint32_t>(std::lround(alpha * 255)) << 24;
}

// Calls spans(from, to) for the parts of columns [left, right) of row y outside `hidden`.
template <typename Spans>
void forShownSpans(const PixelRect& hidden, int y, int left, int right, Spans spans) {
  if (y < hidden.top || y >= hidden.bottom || hidden.right <= left || hidden.left >= right) {
    spans(left, right);
    return;
  }
  if (hidden.left > left) spans(left, hidden.left);
  if (hidden.right < right) spans(hidden.right, right);
}

// Where a raster layer lands on the canvas: the whole picture (`dest`) and the part drawn.
struct Placement {
  PixelRect dest, visible;
  std::optional<PixelShape> mask;
};

std::optional<Placement> placementOf(const Layer& layer, const ImageNode& node, const RasterSource& source,
                                     const Canvas& canvas) {
  Placement placement;
  placement.dest = nearestPixels(layer.transform.map(node.extent), canvas);
  if (placement.dest.isEmpty() || source.width <= 0 || source.height <= 0) return std::nullopt;
  placement.visible = placement.dest.intersected(nearestPixels(layer.clip, canvas)).intersected(canvas.bounds());
  if (layer.mask) {
    placement.mask = toPixels(*layer.mask, canvas);
    placement.visible = placement.visible.intersected(touchedPixels(*placement.mask));
  }
  if (placement.visible.isEmpty()) return std::nullopt;
  return placement;
}

}  // namespace

// Pictures of one render made direct (see Plan) once, for drawing them band by band. Lives on the
// stack of the render; a handful of entries at most.
struct PreparedSources {
  struct Entry {
    const ImageNode* node = nullptr;
    PixelRect dest;
    RasterSource source;
  };
  static constexpr int kCapacity = 8;
  Entry entries[kCapacity];
  std::optional<Scratch> memory[kCapacity];
  int count = 0;

  const RasterSource* find(const ImageNode* node, const PixelRect& dest) const {
    for (int i = 0; i < count; ++i) {
      const PixelRect& d = entries[i].dest;
      if (entries[i].node == node && d.left == dest.left && d.top == dest.top && d.right == dest.right &&
          d.bottom == dest.bottom) {
        return &entries[i].source;
      }
    }
    return nullptr;
  }
};

namespace {

void drawRaster(const Layer& layer, const ImageNode& node, Canvas& canvas) {
  const RasterSource source = sourceOf(node);
  const std::optional<Placement> placement = placementOf(layer, node, source, canvas);
  if (!placement) return;
  const PixelRect& dest = placement->dest;
  const PixelRect& visible = placement->visible;
  const std::optional<PixelShape>& mask = placement->mask;
  const RasterSource* prepared = canvas.prepared ? canvas.prepared->find(&node, dest) : nullptr;
  auto write = [&](const PixelRect& part, uint8_t* target, int targetStride) {
    if (prepared) {
      writeDirect(*prepared, dest, part, target, targetStride);
    } else {
      writeScaled(source, dest, part, target, targetStride);
    }
  };
  const bool srcOpaque = node.kind == NodeKind::frame;
  const int opacity = static_cast<int>(std::lround(std::clamp(layer.opacity, 0.0, 1.0) * 255));
  const int visW = visible.width(), visH = visible.height();
  uint8_t* canvasAt = canvas.row(visible.top) + visible.left * 4;

  if (srcOpaque && opacity == 255 && !mask) {
    const PixelRect hidden = visible.intersected(canvas.hidden);
    const bool unscaled = dest.width() == source.width && dest.height() == source.height;
    if (hidden.isEmpty() || !unscaled) {
      write(visible, canvasAt, canvas.stride);
      return;
    }
    // An unscaled picture is written around what a later layer paints (a scaled one is not: each
    // part would be scaled again).
    const PixelRect parts[] = {{visible.left, visible.top, visible.right, hidden.top},
                               {visible.left, hidden.top, hidden.left, hidden.bottom},
                               {hidden.right, hidden.top, visible.right, hidden.bottom},
                               {visible.left, hidden.bottom, visible.right, visible.bottom}};
    for (const PixelRect& part : parts) {
      if (part.isEmpty()) continue;
      write(part, canvas.row(part.top) + part.left * 4, canvas.stride);
    }
    return;
  }
  const int scratchStride = visW * 4;
  Scratch pixels(static_cast<size_t>(scratchStride) * visH);
  write(visible, pixels.data(), scratchStride);
  Scratch coverage(mask ? static_cast<size_t>(visW) : 0);
  // Over a clear canvas, source-over is a copy.
  const bool copies = srcOpaque || canvas.clear;
  for (int row = 0; row < visH; ++row) {
    const int y = visible.top + row;
    if (mask) shapeCoverage(*mask, y, visible.left, visW, coverage.data());
    const uint8_t* from = pixels.data() + static_cast<ptrdiff_t>(row) * scratchStride;
    uint8_t* to = canvasAt + static_cast<ptrdiff_t>(row) * canvas.stride;
    forShownSpans(canvas.hidden, y, visible.left, visible.right, [&](int left, int right) {
      const int skip = left - visible.left;
      compositeRow(from + 4 * skip, to + 4 * skip, right - left, mask ? coverage.data() + skip : nullptr, opacity,
                   copies);
    });
  }
}

void drawFill(const Layer& layer, Canvas& canvas) {
  PixelRect area = nearestPixels(layer.clip, canvas).intersected(canvas.bounds());
  std::optional<PixelShape> shape, mask;
  if (layer.kind == Layer::Kind::roundedFill) {
    shape = toPixels(layer.shape, canvas);
    area = area.intersected(touchedPixels(*shape));
  }
  if (layer.mask) {
    mask = toPixels(*layer.mask, canvas);
    area = area.intersected(touchedPixels(*mask));
  }
  if (area.isEmpty()) return;
  const uint32_t color = premultiplied(layer.color, layer.opacity);
  if ((color >> 24) == 0) return;
  if (!shape && !mask && (color >> 24) == 255) {
    libyuv::ARGBRect(canvas.pixels, canvas.stride, area.left, area.top, area.width(), area.height(), color);
    return;
  }
  // The clip cuts at whole pixels; the shape and the mask are anti-aliased.
  Scratch coverage(static_cast<size_t>(area.width()) * 2);
  uint8_t* rowCoverage = coverage.data();
  uint8_t* maskCoverage = coverage.data() + area.width();
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* weights = nullptr;
    if (shape) {
      shapeCoverage(*shape, y, area.left, area.width(), rowCoverage);
      weights = rowCoverage;
    }
    if (mask) {
      shapeCoverage(*mask, y, area.left, area.width(), maskCoverage);
      if (weights) {
        multiplyCoverage(rowCoverage, maskCoverage, area.width());
      } else {
        weights = maskCoverage;
      }
    }
    forShownSpans(canvas.hidden, y, area.left, area.right, [&](int left, int right) {
      const int skip = left - area.left;
      compositeColorRow(color, canvas.row(y) + left * 4, right - left, weights ? weights + skip : nullptr,
                        canvas.clear);
    });
  }
}

int interpolationAmount(double time) { return std::clamp(static_cast<int>(std::lround(time * 256)), 1, 255); }

// Rows per band of a dissolve: both sides' bands (2 x 16 rows of a 1920-pixel frame, 240 KiB) stay
// in the core's cache while they are drawn and mixed.
constexpr int kBandRows = 16;

// True when every layer can be drawn band by band at the cost of its rows: no intermediate bitmap
// (it would be rendered again for every band) and no dissolve within.
bool drawsInBands(const std::vector<Layer>& layers) {
  int pictures = 0;
  for (const Layer& layer : layers) {
    if (layer.kind == Layer::Kind::dissolve || layer.kind == Layer::Kind::generic) return false;
    if (layer.kind == Layer::Kind::raster) ++pictures;
  }
  return pictures <= PreparedSources::kCapacity / 2;
}

void prepareLayers(const std::vector<Layer>& layers, const Canvas& canvas, PreparedSources& prepared) {
  for (const Layer& layer : layers) {
    if (layer.kind != Layer::Kind::raster) continue;
    const RasterSource source = sourceOf(*layer.node);
    const std::optional<Placement> placement = placementOf(layer, *layer.node, source, canvas);
    if (!placement || planFor(source, placement->dest, placement->visible) == Plan::direct ||
        prepared.find(layer.node, placement->dest)) {
      continue;
    }
    PreparedSources::Entry& entry = prepared.entries[prepared.count];
    entry.node = layer.node;
    entry.dest = placement->dest;
    entry.source = prepareSource(source, placement->dest, placement->visible, prepared.memory[prepared.count]);
    ++prepared.count;
  }
}

// The pixels a layer may change (drawn band by band: no generic layer, no dissolve).
PixelRect reachOf(const Layer& layer, const Canvas& canvas) {
  if (layer.kind == Layer::Kind::raster) {
    const std::optional<Placement> placement = placementOf(layer, *layer.node, sourceOf(*layer.node), canvas);
    return placement ? placement->visible : PixelRect{};
  }
  PixelRect area = nearestPixels(layer.clip, canvas).intersected(canvas.bounds());
  if (layer.kind == Layer::Kind::roundedFill) area = area.intersected(touchedPixels(toPixels(layer.shape, canvas)));
  if (layer.mask) area = area.intersected(touchedPixels(toPixels(*layer.mask, canvas)));
  return area;
}

// A side of a dissolve whose bottom layer is a BGRA frame at the canvas's size covering it: in the
// bands no other layer of the side reaches, that side's pixels are the frame's own rows, mixed from
// there without being copied first.
struct FrameView {
  static constexpr int kOthers = 8;
  const uint8_t* origin = nullptr;  // where canvas pixel (0, 0) lies in the frame (may be outside it)
  int stride = 0;
  bool alphaValid = false;
  PixelRect others[kOthers];  // what the layers above it reach
  int otherCount = 0;

  bool shows(int top, int bottom) const {
    if (!origin) return false;
    for (int i = 0; i < otherCount; ++i) {
      if (others[i].top < bottom && others[i].bottom > top) return false;
    }
    return true;
  }
  const uint8_t* row(int y) const {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(origin) +
                                            static_cast<uintptr_t>(static_cast<ptrdiff_t>(y) * stride));
  }
};

FrameView frameViewOf(const std::vector<Layer>& layers, const Canvas& canvas) {
  FrameView view;
  size_t start = layers.size();
  while (start > 0 && !coversOpaquely(layers[start - 1], canvas.region)) --start;
  if (start == 0 || layers.size() - start > FrameView::kOthers) return view;
  const Layer& bottom = layers[start - 1];
  if (bottom.kind != Layer::Kind::raster || bottom.node->kind != NodeKind::frame) return view;
  const RasterSource source = sourceOf(*bottom.node);
  const std::optional<Placement> placement = placementOf(bottom, *bottom.node, source, canvas);
  if (source.format != PixelFormat::bgra || !placement || placement->dest.width() != source.width ||
      placement->dest.height() != source.height) {
    return view;
  }
  for (size_t i = start; i < layers.size(); ++i) {
    const PixelRect reach = reachOf(layers[i], canvas);
    if (!reach.isEmpty()) view.others[view.otherCount++] = reach;
  }
  view.stride = source.strides[0];
  view.alphaValid = source.alphaValid;
  view.origin = offsetPointer(const_cast<uint8_t*>(source.planes[0]),
                              -static_cast<ptrdiff_t>(placement->dest.top) * source.strides[0] - placement->dest.left * 4);
  return view;
}

// Both sides are drawn a band of rows at a time into two small buffers and mixed from there
// straight into the canvas: each output pixel is written once, and no full-size intermediate frame
// is written and read back. Pictures that need scaling or converting as a whole are prepared once.
void drawDissolveInBands(const Layer& layer, Canvas& canvas, bool first) {
  PreparedSources prepared;
  prepareLayers(layer.input, canvas, prepared);
  prepareLayers(layer.target, canvas, prepared);
  const FrameView inputView = frameViewOf(layer.input, canvas);
  const FrameView targetView = frameViewOf(layer.target, canvas);
  const PixelRect area = canvas.bounds();
  const int stride = canvas.width * 4;
  Scratch inputRows(static_cast<size_t>(stride) * kBandRows);
  Scratch targetRows(static_cast<size_t>(stride) * kBandRows);
  const int amount = interpolationAmount(layer.time);
  bool mixedOpaque = true;
  for (int top = area.top; top < area.bottom; top += kBandRows) {
    const int bottom = std::min(top + kBandRows, area.bottom);
    auto bandIn = [&](uint8_t* memory) {
      Canvas band{offsetPointer(memory, -static_cast<ptrdiff_t>(top) * stride), stride, canvas.width, canvas.height,
                  canvas.region};
      band.bandTop = top;
      band.bandBottom = bottom;
      band.prepared = &prepared;
      return band;
    };
    // Each side: the frame's rows, or the band drawn.
    struct Side {
      const uint8_t* rows;
      int stride;
      bool opaque, alphaValid;
    };
    auto sideOf = [&](const std::vector<Layer>& layers, const FrameView& view, uint8_t* memory) {
      if (view.shows(top, bottom)) return Side{view.row(top), view.stride, true, view.alphaValid};
      Canvas band = bandIn(memory);
      drawLayers(layers, band);
      return Side{band.row(top), stride, band.opaque, true};
    };
    Side input = sideOf(layer.input, inputView, inputRows.data());
    Side target = sideOf(layer.target, targetView, targetRows.data());
    if (!input.alphaValid && !target.opaque) {
      // A frame's meaningless alpha mixed with a side that is not opaque cannot be repaired after.
      Canvas band = bandIn(inputRows.data());
      drawLayers(layer.input, band);
      input = {band.row(top), stride, band.opaque, true};
    }
    if (!target.alphaValid && !input.opaque) {
      Canvas band = bandIn(targetRows.data());
      drawLayers(layer.target, band);
      target = {band.row(top), stride, band.opaque, true};
    }
    const bool opaque = input.opaque && target.opaque;
    const bool repairAlpha = !input.alphaValid || !target.alphaValid;
    mixedOpaque = mixedOpaque && opaque;
    uint8_t* mixed = first ? canvas.row(top) : inputRows.data();
    const int mixedStride = first ? canvas.stride : stride;
    for (int y = 0; y < bottom - top; ++y) {
      mixRows(input.rows + static_cast<ptrdiff_t>(y) * input.stride, target.rows + static_cast<ptrdiff_t>(y) * target.stride,
              mixed + static_cast<ptrdiff_t>(y) * mixedStride, canvas.width, amount, repairAlpha);
    }
    if (first) continue;
    for (int y = top; y < bottom; ++y) {
      compositeRow(mixed + static_cast<ptrdiff_t>(y - top) * stride, canvas.row(y), canvas.width, nullptr, 255, opaque);
    }
  }
  canvas.opaque = first ? mixedOpaque : canvas.opaque || mixedOpaque;
}

// The same with two whole frames: for sides that cannot be drawn band by band.
void drawDissolveWhole(const Layer& layer, Canvas& canvas, bool first) {
  Scratch targetPixels(static_cast<size_t>(canvas.width) * canvas.height * 4);
  Canvas target{targetPixels.data(), canvas.width * 4, canvas.width, canvas.height, canvas.region};
  drawLayers(layer.target, target);
  if (first) {
    // Nothing lies beneath: draw the input in place and mix the target into it.
    drawLayers(layer.input, canvas);
    libyuv::ARGBInterpolate(canvas.pixels, canvas.stride, target.pixels, target.stride, canvas.pixels,
                            canvas.stride, canvas.width, canvas.height, interpolationAmount(layer.time));
    canvas.opaque = canvas.opaque && target.opaque;
    return;
  }
  Scratch inputPixels(static_cast<size_t>(canvas.width) * canvas.height * 4);
  Canvas input{inputPixels.data(), canvas.width * 4, canvas.width, canvas.height, canvas.region};
  drawLayers(layer.input, input);
  libyuv::ARGBInterpolate(input.pixels, input.stride, target.pixels, target.stride, input.pixels, input.stride,
                          canvas.width, canvas.height, interpolationAmount(layer.time));
  const bool mixedOpaque = input.opaque && target.opaque;
  for (int y = 0; y < canvas.height; ++y) {
    compositeRow(input.row(y), canvas.row(y), canvas.width, nullptr, 255, mixedOpaque);
  }
  canvas.opaque = canvas.opaque || mixedOpaque;
}

void drawGeneric(const Layer& layer, Canvas& canvas) {
  PixelRect area = nearestPixels(layer.clip, canvas).intersected(canvas.bounds());
  if (layer.mask) area = area.intersected(touchedPixels(toPixels(*layer.mask, canvas)));
  if (area.isEmpty()) return;
  RectF nodeArea = layer.transform.inverseMap(toImage(area, canvas)).integral();
  if (!layer.node->extent.isInfinite()) nodeArea = nodeArea.intersected(layer.node->extent.integral());
  if (nodeArea.isEmpty()) return;
  ImageNode bitmap;
  bitmap.kind = NodeKind::bitmap;
  bitmap.bitmap = renderNodeBitmap(*layer.node, nodeArea);
  if (bitmap.bitmap.isNull()) return;
  bitmap.rect = bitmap.extent = nodeArea;
  drawRaster(layer, bitmap, canvas);
}

void drawDissolve(const Layer& layer, Canvas& canvas, bool first) {
  // A band canvas never holds a dissolve (drawsInBands), so the canvas here is whole.
  if (drawsInBands(layer.input) && drawsInBands(layer.target)) {
    drawDissolveInBands(layer, canvas, first);
  } else {
    drawDissolveWhole(layer, canvas, first);
  }
}

void drawLayer(const Layer& layer, Canvas& canvas, bool first) {
  switch (layer.kind) {
    case Layer::Kind::fill:
    case Layer::Kind::roundedFill:
      drawFill(layer, canvas);
      return;
    case Layer::Kind::raster:
      drawRaster(layer, *layer.node, canvas);
      return;
    case Layer::Kind::dissolve:
      drawDissolve(layer, canvas, first);
      return;
    case Layer::Kind::generic:
      drawGeneric(layer, canvas);
      return;
  }
}

// Box blur passes whose sum approximates a Gaussian of the given sigma.
void blurBitmap(QImage& bitmap, double sigma) {
  constexpr int kPasses = 3;
  const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(12 * sigma * sigma / kPasses + 1) - 1) / 2)));
  const int width = bitmap.width(), height = bitmap.height();
  if (width < 4 || height < 2) return;
  const int stride = static_cast<int>(bitmap.bytesPerLine());
  Scratch other(static_cast<size_t>(stride) * height);
  Scratch sums(static_cast<size_t>(width) * (height + 1) * 16);
  uint8_t* from = bitmap.bits();
  uint8_t* to = other.data();
  for (int pass = 0; pass < kPasses; ++pass) {
    libyuv::ARGBBlur(from, stride, to, stride, reinterpret_cast<int32_t*>(sums.data()), width * 4, width, height,
                     radius);
    std::swap(from, to);
  }
  if (from != bitmap.bits()) std::memcpy(bitmap.bits(), from, static_cast<size_t>(stride) * height);
}

// Pixels the layer paints opaquely for certain: an opaque fill, or a frame, inside its clip and,
// when masked, inside the band of the mask where coverage is whole.
PixelRect opaqueInterior(const Layer& layer, const Canvas& canvas) {
  if (layer.opacity < 1) return {};
  PixelRect area = nearestPixels(layer.clip, canvas).intersected(canvas.bounds());
  if (layer.kind == Layer::Kind::fill && layer.color.alpha >= 1) {
  } else if (layer.kind == Layer::Kind::raster && layer.node->kind == NodeKind::frame) {
    area = area.intersected(nearestPixels(layer.transform.map(layer.node->extent), canvas));
  } else {
    return {};
  }
  if (layer.mask) {
    const PixelShape m = toPixels(*layer.mask, canvas);
    const PixelRect band{static_cast<int>(std::ceil(m.left)) + 1, static_cast<int>(std::ceil(m.top + m.radiusY)) + 1,
                         static_cast<int>(std::floor(m.right)) - 1, static_cast<int>(std::floor(m.bottom - m.radiusY)) - 1};
    area = area.intersected(band);
  }
  return area;
}

}  // namespace

PixelRect PixelRect::intersected(const PixelRect& other) const {
  PixelRect result{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                   std::min(bottom, other.bottom)};
  if (result.isEmpty()) return {};
  return result;
}

void drawLayers(const std::vector<Layer>& layers, Canvas& canvas) {
  // Start at the last layer that hides everything beneath it.
  size_t start = layers.size();
  while (start > 0 && !coversOpaquely(layers[start - 1], canvas.region)) --start;
  canvas.opaque = false;
  canvas.clear = false;
  if (start == 0) {
    const PixelRect all = canvas.bounds();
    libyuv::ARGBRect(canvas.pixels, canvas.stride, all.left, all.top, all.width(), all.height(), 0);
    canvas.clear = true;
  } else {
    --start;
  }
  for (size_t i = start; i < layers.size(); ++i) {
    // The largest area a later layer paints opaquely (the lists are a handful of layers long).
    canvas.hidden = {};
    for (size_t later = i + 1; later < layers.size(); ++later) {
      const PixelRect interior = opaqueInterior(layers[later], canvas);
      if (double(interior.width()) * interior.height() > double(canvas.hidden.width()) * canvas.hidden.height()) {
        canvas.hidden = interior;
      }
    }
    drawLayer(layers[i], canvas, i == start);
    canvas.clear = false;
    if (i == start && coversOpaquely(layers[i], canvas.region)) canvas.opaque = true;
  }
  canvas.hidden = {};
}

QImage renderNodeBitmap(const ImageNode& node, const RectF& area) {
  const int width = static_cast<int>(area.width), height = static_cast<int>(area.height);
  if (width <= 0 || height <= 0 || double(width) * height > 1 << 27) return {};
  if (node.kind == NodeKind::blur) {
    // A wide blur keeps no fine detail, so it runs on a picture reduced by `factor` (the sigma
    // there stays at 3 pixels or more) and is enlarged bilinearly: the cost of a settled shadow
    // drops from tens of milliseconds to about one.
    const int factor = std::clamp(static_cast<int>(node.sigma / 3), 1, 8);
    const double grow = std::ceil(3 * node.sigma);
    const RectF wideArea = area.grownBy(grow);
    const RectF smallArea =
        RectF{wideArea.x / factor, wideArea.y / factor, wideArea.width / factor, wideArea.height / factor}.integral();
    QImage small;
    if (factor == 1) {
      small = renderNodeBitmap(*node.first, smallArea);
    } else {
      ImageNode reduced;
      reduced.kind = NodeKind::transform;
      reduced.transform = {1.0 / factor, 1.0 / factor, 0, 0};
      reduced.first = node.first;
      reduced.extent = reduced.transform.map(node.first->extent);
      small = renderNodeBitmap(reduced, smallArea);
    }
    if (small.isNull()) return {};
    blurBitmap(small, node.sigma / factor);
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return {};
    // The reduced picture, enlarged by `factor`, covers `area`; take the part that is `area`.
    const int offX = static_cast<int>(area.x - smallArea.x * factor);
    const int offY = static_cast<int>((smallArea.maxY() * factor) - area.maxY());
    uint8_t* target = bitmap.bits();
    const int stride = static_cast<int>(bitmap.bytesPerLine());
    libyuv::ARGBScaleClip(small.constBits(), static_cast<int>(small.bytesPerLine()), small.width(), small.height(),
                          offsetPointer(target, -static_cast<ptrdiff_t>(offY) * stride - offX * 4), stride,
                          small.width() * factor, small.height() * factor, offX, offY, width, height,
                          factor == 1 ? libyuv::kFilterNone : libyuv::kFilterBilinear);
    return bitmap;
  }
  QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return {};
  if (node.kind == NodeKind::blendWithMask) {
    // input x m + background x (1 - m), m = the mask's alpha.
    const QImage input = renderNodeBitmap(*node.first, area);
    const QImage background = renderNodeBitmap(*node.second, area);
    const QImage mask = renderNodeBitmap(*node.third, area);
    if (input.isNull() || background.isNull() || mask.isNull()) return {};
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = input.constScanLine(y);
      const uint8_t* back = background.constScanLine(y);
      const uint8_t* m = mask.constScanLine(y);
      uint8_t* out = bitmap.scanLine(y);
      for (int i = 0; i < width * 4; ++i) {
        const uint32_t weight = m[(i & ~3) + 3];
        out[i] = static_cast<uint8_t>((in[i] * weight + back[i] * (255 - weight) + 127) / 255);
      }
    }
    return bitmap;
  }
  const bool scaledRoundedRect = node.kind == NodeKind::transform && node.first->kind == NodeKind::roundedRect;
  if (node.kind == NodeKind::roundedRect || scaledRoundedRect) {
    const ImageNode& shape = scaledRoundedRect ? *node.first : node;
    const ScaleTranslate transform = scaledRoundedRect ? node.transform : ScaleTranslate{};
    const RectF mapped = transform.map(shape.rect);
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(float(shape.color.red), float(shape.color.green), float(shape.color.blue),
                                      float(shape.color.alpha)));
    const QRectF rect(mapped.x - area.x, area.maxY() - mapped.maxY(), mapped.width, mapped.height);
    painter.drawRoundedRect(rect, shape.radius * transform.scaleX, shape.radius * transform.scaleY);
    return bitmap;
  }
  Canvas canvas{bitmap.bits(), static_cast<int>(bitmap.bytesPerLine()), width, height, area};
  drawLayers(flattenImage(node), canvas);
  return bitmap;
}

}  // namespace orbelline
