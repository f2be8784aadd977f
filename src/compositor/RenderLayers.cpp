/*
 * Turns a tree of image nodes into a flat list of layers, bottom first. flattenImage seeds a
 * Context with the caller's transform and clip; flatten then recurses, adjusting a copy of it at
 * transform and crop nodes and appending a layer where something is drawn. Blurs, and mask blends
 * not proved equal to plain painting, stay whole as generic layers. coversOpaquely supplies that
 * proof.
 */
#include "compositor/RenderLayers.h"

namespace orbelline {
namespace {

using Kind = ImageNode::Kind;

// State inherited down the tree. Branches change a copy, so siblings never see each other's clip
// or transform; clip and mask are already in target coordinates.
struct Context {
  ScaleTranslate transform;
  RectF clip = RectF::infinite();
  std::optional<RoundedShape> mask;
  double opacity = 1;
};

// Radii scale but do not translate: radius 8 under scales 2 and 1 becomes 16 by 8.
RoundedShape mapShape(const RoundedShape& shape, const ScaleTranslate& transform) {
  return {transform.map(shape.rect), shape.radiusX * transform.scaleX, shape.radiusY * transform.scaleY};
}

Layer makeLayer(Layer::Kind kind, const Context& context) {
  Layer layer;
  layer.kind = kind;
  layer.clip = context.clip;
  layer.mask = context.mask;
  layer.opacity = context.opacity;
  return layer;
}

// A mask that is an opaque rounded rectangle (possibly transformed, or cropped without cutting into
// it), as a shape in the coordinates of `transform`'s target.
std::optional<RoundedShape> roundedMaskShape(const ImageNode& mask, const ScaleTranslate& transform) {
  switch (mask.kind) {
    case Kind::roundedRect:
      // A shape carries coverage only, so a translucent mask cannot be expressed as one.
      if (mask.color.alpha < 1) return std::nullopt;
      return mapShape({mask.rect, mask.radius, mask.radius}, transform);
    case Kind::transform:
      return roundedMaskShape(*mask.first, transform.after(mask.transform));
    case Kind::crop: {
      auto shape = roundedMaskShape(*mask.first, transform);
      // A crop of 0 to 12 leaves a shape spanning 0 to 10 intact; a crop of 0 to 8 would cut it,
      // so the blend falls back to a generic layer.
      if (shape && transform.map(mask.rect).contains(shape->rect)) return shape;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

void flatten(const ImageNode& node, const Context& context, std::vector<Layer>& out);

void flattenGeneric(const ImageNode& node, const Context& context, std::vector<Layer>& out) {
  Layer layer = makeLayer(Layer::Kind::generic, context);
  layer.node = &node;
  layer.transform = context.transform;
  out.push_back(std::move(layer));
}

void flattenBlendWithMask(const ImageNode& node, const Context& context, std::vector<Layer>& out) {
  // Painting the background and then the input through the mask equals the blend wherever the
  // input is opaque inside the mask, which holds for a picture placed over its whole mask.
  const auto shape = context.mask ? std::nullopt : roundedMaskShape(*node.third, context.transform);
  if (shape) {
    Context inputContext = context;
    // One unit of margin leaves the edge to the mask: a shape from 10 to 20 gets a clip from 9 to
    // 21, within the inherited clip.
    inputContext.clip = context.clip.intersected(shape->rect.grownBy(1));
    // Collected apart from `out`, so a failed proof leaves nothing behind before the generic
    // fallback.
    std::vector<Layer> input;
    flatten(*node.first, inputContext, input);
    const RectF shown = shape->rect.intersected(context.clip);
    bool opaque = false;
    // Must run before the mask is attached, since coversOpaquely rejects a masked layer. An empty
    // input proves nothing and falls back.
    for (const Layer& layer : input) opaque = opaque || coversOpaquely(layer, shown);
    if (opaque) {
      flatten(*node.second, context, out);
      for (Layer& layer : input) {
        layer.mask = shape;
        out.push_back(std::move(layer));
      }
      return;
    }
  }
  flattenGeneric(node, context, out);
}

void flatten(const ImageNode& node, const Context& context, std::vector<Layer>& out) {
  switch (node.kind) {
    case Kind::empty:
      return;
    case Kind::frame:
    case Kind::bitmap: {
      Layer layer = makeLayer(Layer::Kind::raster, context);
      layer.node = &node;
      layer.transform = context.transform;
      out.push_back(std::move(layer));
      return;
    }
    case Kind::constant: {
      Layer layer = makeLayer(Layer::Kind::fill, context);
      layer.color = node.color;
      out.push_back(std::move(layer));
      return;
    }
    case Kind::roundedRect: {
      Layer layer = makeLayer(Layer::Kind::roundedFill, context);
      layer.color = node.color;
      layer.shape = mapShape({node.rect, node.radius, node.radius}, context.transform);
      out.push_back(std::move(layer));
      return;
    }
    case Kind::transform: {
      Context inner = context;
      inner.transform = context.transform.after(node.transform);
      flatten(*node.first, inner, out);
      return;
    }
    case Kind::crop: {
      Context inner = context;
      inner.clip = context.clip.intersected(context.transform.map(node.rect));
      // Nothing below can show, so the whole subtree adds no layer.
      if (inner.clip.isEmpty()) return;
      flatten(*node.first, inner, out);
      return;
    }
    case Kind::over:
      // `second` is the backdrop and must precede `first` in the bottom-to-top list.
      flatten(*node.second, context, out);
      flatten(*node.first, context, out);
      return;
    case Kind::blur:
      flattenGeneric(node, context, out);
      return;
    case Kind::blendWithMask:
      flattenBlendWithMask(node, context, out);
      return;
    case Kind::dissolve: {
      // The dissolve is linear, so clip, mask and opacity apply to both sides alike.
      Layer layer;
      // Clip, mask and opacity keep their defaults here because the nested layers carry them;
      // setting them on both would turn opacity 0.5 into 0.25.
      layer.kind = Layer::Kind::dissolve;
      layer.time = node.time;
      flatten(*node.first, context, layer.input);
      flatten(*node.second, context, layer.target);
      out.push_back(std::move(layer));
      return;
    }
  }
}

}  // namespace

// False means not proved: two fills covering half the area each still give false, because layers
// are judged singly.
bool coversOpaquely(const Layer& layer, const RectF& area) {
  auto anyCovers = [&](const std::vector<Layer>& layers) {
    for (const Layer& each : layers) {
      if (coversOpaquely(each, area)) return true;
    }
    return false;
  };
  // Both sides must cover, or the mix would be translucent partway through.
  if (layer.kind == Layer::Kind::dissolve) return anyCovers(layer.input) && anyCovers(layer.target);
  if (layer.opacity < 1 || layer.mask || !layer.clip.contains(area)) return false;
  switch (layer.kind) {
    case Layer::Kind::fill:
      return layer.color.alpha >= 1;
    case Layer::Kind::raster:
      // Only frames count; a bitmap is refused whatever its pixels hold.
      return layer.node->kind == Kind::frame &&
             layer.transform.map(layer.node->extent).contains(area);
    default:
      return false;
  }
}

std::vector<Layer> flattenImage(const ImageNode& node, const ScaleTranslate& transform, const RectF& clip) {
  std::vector<Layer> layers;
  Context context;
  context.transform = transform;
  context.clip = clip;
  flatten(node, context, layers);
  return layers;
}

}  // namespace orbelline
