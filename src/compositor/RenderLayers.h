#pragma once
// A recipe flattened into layers drawn bottom to top with source-over. Internal to the renderer.
// Geometry is in image coordinates (y up); the layers point into the recipe's nodes, so the recipe
// must outlive them (it does: a render call holds its Image).
#include <optional>
#include <vector>

#include "compositor/Image.h"
#include "compositor/ImageNode.h"

namespace orbelline {

// A rounded rectangle with elliptical corners (a uniform scale keeps them circular).
struct RoundedShape {
  RectF rect;
  double radiusX = 0, radiusY = 0;
};

struct Layer {
  enum class Kind {
    fill,         // `color` over `clip`
    roundedFill,  // `color` inside `shape`
    raster,       // the frame or bitmap `node`, mapped by `transform`
    dissolve,     // `input` towards `target` at `time`, each drawn as its own layer list
    generic,      // `node` rendered into an intermediate bitmap, then drawn like a raster
  };

  Kind kind = Kind::fill;
  RectF clip = RectF::infinite();
  std::optional<RoundedShape> mask;  // coverage multiplies the layer's alpha
  double opacity = 1;

  ColorF color;
  RoundedShape shape;
  const ImageNode* node = nullptr;
  ScaleTranslate transform;
  std::vector<Layer> input, target;
  double time = 0;
};

// True when the layer alone paints every pixel of `area` opaquely.
bool coversOpaquely(const Layer& layer, const RectF& area);

// Flattens `node` seen through `transform`, limited to `clip`.
std::vector<Layer> flattenImage(const ImageNode& node, const ScaleTranslate& transform = {},
                                const RectF& clip = RectF::infinite());

}  // namespace orbelline
