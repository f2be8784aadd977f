/*
 * Advances two animations by the elapsed time, the cross-fade position and the small picture's
 * rectangle, then builds a recipe for the frame from them. The order in compose matters: the
 * rectangle and its settled flag are updated first, because the decoration drawn later depends on
 * both. At rest, the border and shadow come from a bitmap cached for that exact rectangle; in
 * motion, they are a cheaper recipe without blur.
 */
#include "compositor/LiveCompositor.h"

#include <algorithm>
#include <cmath>

namespace orbelline {
namespace {

constexpr double kBorderOpacity = 0.9;
constexpr double kSettledShadowOpacity = 0.5;
constexpr double kMovingShadowOpacity = 0.3;
constexpr double kShadowOffsetBorders = 2;   // shadow moves down by 2b
constexpr double kShadowSigmaBorders = 4;    // settled shadow blur sigma = 4b
constexpr double kDecorationBorders = 20;    // rendered decoration reaches 20b around the picture

}  // namespace

LiveCompositor::LiveCompositor(int width, int height, std::shared_ptr<ImageRenderer> context)
    : width_(width), height_(height), context_(std::move(context)) {}

double LiveCompositor::widthFraction(Layout::Size size) {
  switch (size) {
    case Layout::Size::small: return 0.22;
    case Layout::Size::medium: return 0.30;
    case Layout::Size::large: return 0.38;
  }
  return 0.30;
}

double LiveCompositor::borderWidth() const { return std::max(kBorderFraction * width_, kMinBorderPixels); }

std::optional<RectF> LiveCompositor::decorationRect() const {
  if (!decoration_) return std::nullopt;
  return decoration_->rect;
}

RectF LiveCompositor::pipFrame(Layout::Corner corner, Layout::Size size, double aspect) const {
  const double w = widthFraction(size) * width_;
  // For 1920 x 1080, medium size and a 16:9 box: w = 576, h = 324 and m = 48, so bottomRight gives
  // x = 1920 - 48 - 576 = 1296 and y = 48.
  const double h = w / aspect;
  const double m = kMarginFraction * width_;
  const bool left = corner == Layout::Corner::topLeft || corner == Layout::Corner::bottomLeft;
  const bool bottom = corner == Layout::Corner::bottomLeft || corner == Layout::Corner::bottomRight;
  return {left ? m : width_ - m - w, bottom ? m : height_ - m - h, w, h};
}

Image LiveCompositor::place(const Image& image, const RectF& rect, bool fill) {
  const RectF e = image.extent();
  // Written as negated comparisons so that a NaN size is caught along with zero, before the
  // divisions below.
  if (!(e.width > 0) || !(e.height > 0)) return image;
  const double sx = rect.width / e.width, sy = rect.height / e.height;
  // The larger factor covers the rectangle and the smaller stays inside it: for 1000 x 1000 in
  // 1920 x 1080, filling scales by 1.92 and fitting by 1.08.
  const double scale = fill ? std::max(sx, sy) : std::min(sx, sy);
  return image.translated(-e.x, -e.y)
      .scaled(scale, scale)
      .translated(rect.midX() - e.width * scale / 2, rect.midY() - e.height * scale / 2)
      .cropped(rect);
}

const Image& LiveCompositor::black() {
  if (!black_) black_ = Image::constantColor(ColorF::black()).cropped(frame());
  return *black_;
}

Image LiveCompositor::compose(const std::optional<Image>& screen, const std::optional<Image>& camera,
                              const Layout& layout, double dt) {
  // A NaN fails this comparison too; it would otherwise stick in mix_ and the rectangle.
  if (!(dt > 0)) dt = 0;

  // A lone picture becomes the main one whatever the layout asks; with neither, the fade heads for
  // the screen side.
  const bool cameraMain = camera && (layout.main == Layout::Main::camera || !screen);
  const double target = cameraMain ? 1 : 0;
  const double step = dt / kFadeSeconds;
  // The clamp makes mix_ land exactly on 0 or 1, which ends the dissolve below. With dt = 0.07 the
  // step is 0.2, so a full fade takes five ticks.
  mix_ = target > mix_ ? std::min(mix_ + step, target) : std::max(mix_ - step, target);

  // The small picture shows the camera in a 16:9 box while the screen is main, and the screen in a
  // box of the output's aspect while the camera is main; the box changes halfway through the fade.
  const double aspect = mix_ >= 0.5 ? double(width_) / height_ : kScreenMainAspect;
  const RectF goal = pipFrame(layout.corner, layout.size, aspect);
  if (!pipRect_) {
    pipRect_ = goal;
  } else {
    // Covers a share of the remaining distance: dt = 0.03 moves a quarter of the way. The cap
    // stops a long gap between frames from overshooting the goal.
    const double k = std::min(dt / kGlideTimeConstantSeconds, 1.0);
    RectF& r = *pipRect_;
    r = {r.x + (goal.x - r.x) * k, r.y + (goal.y - r.y) * k, r.width + (goal.width - r.width) * k,
         r.height + (goal.height - r.height) * k};
  }
  // Height is left out of the test: an aspect change at a bottom corner snaps at once.
  const RectF& r = *pipRect_;
  pipSettled_ = std::abs(r.x - goal.x) < kSettleTolerancePixels && std::abs(r.y - goal.y) < kSettleTolerancePixels &&
                std::abs(r.width - goal.width) < kSettleTolerancePixels;
  // Snapping keeps the rectangle identical from tick to tick, which the cache's equality test
  // needs; a remaining creep would render the decoration again and again.
  if (pipSettled_) pipRect_ = goal;
  const RectF pip = *pipRect_;
  const bool showPip = layout.pipOn;

  auto screenArrangement = [&] {
    if (!screen) return black();
    Image arrangement = place(*screen, frame(), false).over(black());
    if (camera && showPip) arrangement = drawPip(*camera, pip, arrangement);
    return arrangement;
  };
  auto cameraArrangement = [&] {
    if (!camera) return black();
    Image arrangement = place(*camera, frame(), true).over(black());
    if (screen && showPip) arrangement = drawPip(*screen, pip, arrangement);
    return arrangement;
  };

  Image output;
  if (mix_ <= 0) {
    output = screenArrangement();
  } else if (mix_ >= 1) {
    output = cameraArrangement();
  } else {
    const Image cameraSide = cameraArrangement().cropped(frame());
    const Image screenSide = screenArrangement().cropped(frame());
    // The argument is the screen side's weight: at mix_ = 0.25 smoothstep is 0.15625, so the
    // screen keeps 0.84375.
    output = cameraSide.dissolved(screenSide, 1 - smoothstep(mix_));
  }
  return output.cropped(frame());
}

Image LiveCompositor::drawPip(const Image& image, const RectF& rect, const Image& over) {
  const double radius = cornerRadius(rect);
  const Image background = decorationImage(rect, radius).over(over);
  const Image picture = place(image, rect, true);
  const Image mask = Image::roundedRectangle(rect, radius, ColorF::white());
  return picture.blendedWithMask(background, mask).cropped(frame());
}

Image LiveCompositor::decorationImage(const RectF& rect, double radius) {
  // Checked before the settled flag, so the bitmap is also used when a moving rectangle happens to
  // match it.
  if (decoration_ && decoration_->rect == rect) return decoration_->image;

  const double b = borderWidth();
  // A filled shape whose middle the picture covers later. Adding b to the radius keeps the corners
  // concentric and the border evenly wide.
  const Image ring = Image::roundedRectangle(rect.grownBy(b), radius + b, ColorF::white(kBorderOpacity));
  const RectF shadowRect = rect.offsetBy(0, -kShadowOffsetBorders * b);

  if (!pipSettled_) {
    const Image shadow = Image::roundedRectangle(shadowRect, radius, ColorF::black(kMovingShadowOpacity));
    return ring.over(shadow);
  }
  const Image shadow = Image::roundedRectangle(shadowRect, radius, ColorF::black(kSettledShadowOpacity))
                           .gaussianBlurred(kShadowSigmaBorders * b);
  // The shadow drops 2b and three sigmas add 12b, so 20b leaves room for its tail. Whole-pixel
  // edges let the bitmap be placed without resampling.
  const RectF region = rect.grownBy(kDecorationBorders * b).intersected(frame()).integral();
  const Image composite = ring.over(shadow).cropped(region);
  const QImage bitmap = context_ ? context_->renderImage(composite, region) : QImage();
  // Without a renderer or a bitmap the recipe itself is drawn and nothing is cached, so the next
  // call tries again.
  if (bitmap.isNull()) return composite;
  Image image = Image::fromBitmap(bitmap, region.x, region.y);
  decoration_ = Decoration{rect, image};
  return image;
}

}  // namespace orbelline
