#pragma once
// Builds the output picture of one frame-clock tick from the latest screen and camera pictures: one
// fills the frame (the main picture), the other sits as a small rounded picture with a light border
// and a soft shadow in a corner. Switching the main picture cross-fades over 0.35 s (smoothstep);
// a change of the small picture's corner, size or aspect glides it to its new place.
//
// Lives on the engine queue and is not thread-safe: every call comes from that one queue. It builds
// recipes only; the one thing it renders itself is the settled border-and-shadow picture, once per
// resting position, through the shared (thread-safe) renderer.
//
// Coordinates are output pixels, origin bottom-left, y up.
#include <memory>
#include <optional>

#include "compositor/Image.h"
#include "compositor/ImageRenderer.h"
#include "compositor/Layout.h"

namespace orbelline {

class LiveCompositor {
 public:
  static constexpr double kFadeSeconds = 0.35;                  // a full cross-fade, linear in mix
  static constexpr double kGlideTimeConstantSeconds = 0.12;     // small picture's approach
  static constexpr double kSettleTolerancePixels = 0.5;
  static constexpr double kMarginFraction = 0.025;              // of the output width, both axes
  static constexpr double kRadiusFraction = 0.045;              // of the small picture's width
  static constexpr double kBorderFraction = 0.0022;             // of the output width
  static constexpr double kMinBorderPixels = 2;
  static constexpr double kScreenMainAspect = 16.0 / 9.0;       // small camera box while screen is main

  LiveCompositor(int width, int height, std::shared_ptr<ImageRenderer> context);

  // The output for one tick; always covers exactly (0, 0, width, height). `dt` is the time in
  // seconds since the previous composed frame (negative or NaN counts as 0).
  Image compose(const std::optional<Image>& screen, const std::optional<Image>& camera, const Layout& layout,
                double dt);

  int width() const { return width_; }
  int height() const { return height_; }
  // Cross-fade position: 0 = screen is main, 1 = camera is main.
  double mix() const { return mix_; }
  // The dissolve weight of the camera arrangement: smoothstep(mix).
  double fadeFraction() const { return smoothstep(mix_); }
  // Where the small picture is drawn now; absent before the first compose.
  std::optional<RectF> pipRect() const { return pipRect_; }
  bool pipSettled() const { return pipSettled_; }
  // The small-picture rectangle the cached decoration was rendered for, if any.
  std::optional<RectF> decorationRect() const;
  // Border thickness b: the larger of 0.0022 x width and 2 pixels.
  double borderWidth() const;
  static double cornerRadius(const RectF& pip) { return kRadiusFraction * pip.width; }
  static double widthFraction(Layout::Size size);
  static double smoothstep(double x) { return x * x * (3 - 2 * x); }

  // The target rectangle of the small picture.
  RectF pipFrame(Layout::Corner corner, Layout::Size size, double aspect) const;
  // Scales `image` about its extent to fit (fill = false) or fill (fill = true) `rect`, centred,
  // cropped to `rect`. An image with an empty extent comes back unchanged.
  static Image place(const Image& image, const RectF& rect, bool fill);

 private:
  struct Decoration {
    RectF rect;
    Image image;
  };

  Image drawPip(const Image& image, const RectF& rect, const Image& over);
  Image decorationImage(const RectF& rect, double radius);
  const Image& black();
  RectF frame() const { return {0, 0, double(width_), double(height_)}; }

  const int width_;
  const int height_;
  double mix_ = 0;
  std::optional<RectF> pipRect_;
  std::optional<Image> black_;
  const std::shared_ptr<ImageRenderer> context_;
  std::optional<Decoration> decoration_;
  bool pipSettled_ = false;
};

}  // namespace orbelline
