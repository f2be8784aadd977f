/*
 * Builds image recipes as graphs of shared nodes and works out the extent of a step when it is
 * added, so nothing is drawn here. The factories make leaf nodes, and the other operations wrap
 * their operands' nodes in a new one. Several hand back an operand unchanged when the step would
 * have no effect, which keeps recipes short. The rectangle and mapping helpers supply the extents,
 * with a very large rectangle standing for an unbounded one.
 */
#include "compositor/Image.h"

#include <algorithm>
#include <cmath>

#include "compositor/ImageNode.h"

namespace orbelline {
namespace {

constexpr double kInfiniteEdge = 1e15;

using NodeRef = std::shared_ptr<const ImageNode>;

// One node serves all default-made images, so they need no allocation and their node can be read
// without a null check.
NodeRef emptyNode() {
  static const NodeRef node = std::make_shared<ImageNode>();
  return node;
}

}  // namespace

RectF RectF::infinite() { return {-kInfiniteEdge, -kInfiniteEdge, 2 * kInfiniteEdge, 2 * kInfiniteEdge}; }

// Half the edge is enough, so an infinite extent that was shifted or grown still counts. Only x
// and width are tested.
bool RectF::isInfinite() const { return x <= -kInfiniteEdge / 2 && width >= kInfiniteEdge; }

RectF RectF::intersected(const RectF& other) const {
  const double left = std::max(x, other.x), right = std::min(maxX(), other.maxX());
  const double bottom = std::max(y, other.y), top = std::min(maxY(), other.maxY());
  if (!(right > left) || !(top > bottom)) return {};
  return {left, bottom, right - left, top - bottom};
}

RectF RectF::united(const RectF& other) const {
  // Empty operands are left out, because an all-zero rectangle would stretch the union to the
  // origin: one starting at x 50 would then start at 0.
  if (isEmpty()) return other;
  if (other.isEmpty()) return *this;
  const double left = std::min(x, other.x), right = std::max(maxX(), other.maxX());
  const double bottom = std::min(y, other.y), top = std::max(maxY(), other.maxY());
  return {left, bottom, right - left, top - bottom};
}

RectF RectF::integral() const {
  if (isEmpty() || isInfinite()) return *this;
  // Rounds the edges outwards, not the size: x 0.5 with width 2 ends at 2.5, so the result spans 0
  // to 3, where a rounded width would stop at 2.
  const double left = std::floor(x), bottom = std::floor(y);
  return {left, bottom, std::ceil(maxX()) - left, std::ceil(maxY()) - bottom};
}

bool RectF::contains(const RectF& other, double tolerance) const {
  return other.x >= x - tolerance && other.y >= y - tolerance &&
         other.maxX() <= maxX() + tolerance && other.maxY() <= maxY() + tolerance;
}

RectF ScaleTranslate::map(const RectF& rect) const {
  // Infinite stays as it is: scaled by 0.25 its left edge would be -2.5e14, which isInfinite() no
  // longer accepts.
  if (rect.isInfinite()) return rect;
  return {mapX(rect.x), mapY(rect.y), rect.width * scaleX, rect.height * scaleY};
}

RectF ScaleTranslate::inverseMap(const RectF& rect) const {
  if (rect.isInfinite()) return rect;
  return {(rect.x - translateX) / scaleX, (rect.y - translateY) / scaleY, rect.width / scaleX,
          rect.height / scaleY};
}

// The first translation is scaled too: scale 2, translate 3 followed by scale 4, translate 5 gives
// scale 8, translate 3 * 4 + 5 = 17.
ScaleTranslate ScaleTranslate::after(const ScaleTranslate& first) const {
  return {scaleX * first.scaleX, scaleY * first.scaleY, first.translateX * scaleX + translateX,
          first.translateY * scaleY + translateY};
}

Image::Image() : node_(emptyNode()) {}

Image::Image(std::shared_ptr<const ImageNode> node) : node_(std::move(node)) {}

Image Image::fromPixelBuffer(PixelBufferRef frame, YuvColorSpace yuv) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return {};
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::frame;
  // The size is read here, before the frame is moved into the node.
  node->extent = {0, 0, double(frame->width), double(frame->height)};
  node->frame = std::move(frame);
  node->yuv = yuv;
  return Image(std::move(node));
}

Image Image::fromBitmap(const QImage& bitmap, double x, double y) {
  if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) return {};
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::bitmap;
  node->bitmap = bitmap.format() == QImage::Format_ARGB32_Premultiplied
                     ? bitmap
                     : bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  node->rect = {x, y, double(bitmap.width()), double(bitmap.height())};
  node->extent = node->rect;
  return Image(std::move(node));
}

Image Image::constantColor(const ColorF& color) {
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::constant;
  node->color = color;
  node->extent = RectF::infinite();
  return Image(std::move(node));
}

Image Image::roundedRectangle(const RectF& rect, double radius, const ColorF& color) {
  if (rect.isEmpty() || rect.isInfinite()) return {};
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::roundedRect;
  node->rect = rect;
  // A 100 x 40 rectangle asked for radius 30 gets 20. The check for an empty rectangle above keeps
  // the upper limit positive.
  node->radius = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
  node->color = color;
  node->extent = rect;
  return Image(std::move(node));
}

RectF Image::extent() const { return node_->extent; }

bool Image::isEmpty() const { return node_->kind == ImageNode::Kind::empty || node_->extent.isEmpty(); }

Image Image::scaled(double scaleX, double scaleY) const { return transformed({scaleX, scaleY, 0, 0}); }

Image Image::translated(double dx, double dy) const { return transformed({1, 1, dx, dy}); }

Image Image::transformed(const ScaleTranslate& transform) const {
  if (!(transform.scaleX > 0) || !(transform.scaleY > 0)) return {};
  if (isEmpty()) return *this;
  if (transform.scaleX == 1 && transform.scaleY == 1 && transform.translateX == 0 &&
      transform.translateY == 0) {
    return *this;
  }
  auto node = std::make_shared<ImageNode>();
  // Successive transforms fold into one step, so a recipe never grows a chain of them.
  if (node_->kind == ImageNode::Kind::transform) {
    // The existing transform runs first and the new one on its result: scaling by 2, then moving
    // by 10, moves by 10; the other order would move by 20.
    node->transform = transform.after(node_->transform);
    node->first = node_->first;
  } else {
    node->transform = transform;
    node->first = node_;
  }
  node->kind = ImageNode::Kind::transform;
  node->extent = node->transform.map(node->first->extent);
  return Image(std::move(node));
}

Image Image::cropped(const RectF& rect) const {
  const RectF extent = node_->extent.intersected(rect);
  if (extent.isEmpty()) return {};
  // Tolerance 0 keeps even a hairline crop. An infinite image always gets a crop node, which is
  // what gives a constant colour its finite extent.
  if (node_->extent.isInfinite() ? false : rect.contains(node_->extent, 0)) return *this;
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::crop;
  node->rect = extent;
  node->first = node_;
  node->extent = extent;
  return Image(std::move(node));
}

Image Image::over(const Image& background) const {
  if (background.isEmpty()) return *this;
  if (isEmpty()) return background;
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::over;
  node->first = node_;
  node->second = background.node_;
  node->extent = node_->extent.united(background.node_->extent);
  return Image(std::move(node));
}

Image Image::gaussianBlurred(double sigma) const {
  if (isEmpty() || !(sigma > 0)) return *this;
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::blur;
  node->sigma = sigma;
  node->first = node_;
  // With sigma 4, a picture 100 wide grows by 12 on each side, to 124.
  node->extent = node_->extent.grownBy(3 * sigma);
  return Image(std::move(node));
}

Image Image::blendedWithMask(const Image& background, const Image& mask) const {
  // Only an empty mask is a shortcut. An empty input still needs the node, since it replaces the
  // background with transparency where the mask is set.
  if (mask.isEmpty()) return background;
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::blendWithMask;
  node->first = node_;
  node->second = background.node_;
  node->third = mask.node_;
  // The input shows only inside the mask, while the background can show anywhere.
  node->extent = node_->extent.intersected(mask.node_->extent).united(background.node_->extent);
  return Image(std::move(node));
}

Image Image::dissolved(const Image& target, double time) const {
  time = std::clamp(time, 0.0, 1.0);
  // The ends return an operand itself. In between, empty operands are kept, so dissolving to an
  // empty image fades out.
  if (time == 0) return *this;
  if (time == 1) return target;
  auto node = std::make_shared<ImageNode>();
  node->kind = ImageNode::Kind::dissolve;
  node->first = node_;
  node->second = target.node_;
  node->time = time;
  node->extent = node_->extent.united(target.node_->extent);
  return Image(std::move(node));
}

}  // namespace orbelline
