#pragma once
// Synthetic claps for the clap detectors' tests and benchmark: a camera picture of two hands (bright
// rectangles) that close in over a quarter second, meet at a known time, stay or bounce, and part
// again slowly over half a second (claps should be at least 0.9 s apart), over a
// textured background that may carry steady motion and sensor noise; and a microphone's sound with
// a sharp clap burst at a known time over optional steady noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/PixelBuffer.h"
#include "sound/AudioSampleBuffer.h"

namespace orbelline::test {

enum class Approach { steady, accelerating, braking };

struct ClapScene {
  int width = 640;
  int height = 360;
  double approachSeconds = 0.25;   // the hands close over this long before they meet
  int widestGap = 360;             // pixels between the hands at rest
  Approach approach = Approach::accelerating;
  bool bounce = false;             // the hands spring 12 px apart for 80 ms after meeting
  bool backgroundMotion = false;   // a square sweeps the picture all the time
  int noise = 0;                   // sensor noise: ± this many luma steps per pixel and frame
  std::vector<double> claps;       // the moments the hands meet, seconds

  // The gap between the hands at time t.
  double gap(double t) const {
    const double a = approachSeconds;
    double best = widestGap;
    for (double meet : claps) {
      const double tau = meet - t;  // time left before the meeting
      double g = widestGap;
      if (tau >= 0 && tau < a) {
        const double u = tau / a;
        switch (approach) {
          case Approach::steady: g = widestGap * u; break;
          // The speed grows towards the meeting (from 0.4 to 1 of its final value).
          case Approach::accelerating: g = widestGap * (u - 0.3 * u * u) / 0.7; break;
          // The hands brake: the final speed is four fifths of the starting speed.
          case Approach::braking: g = widestGap * (u + 0.125 * u * u) / 1.125; break;
        }
      } else if (tau < 0) {
        const double after = -tau;
        if (after < 0.15) {
          g = bounce && after < 0.08 ? 12 * std::sin(M_PI * after / 0.08) : 0;
        } else if (after < 0.65) {
          g = widestGap * (1 - std::cos(M_PI * (after - 0.15) / 0.5)) / 2;
        }
      }
      best = std::min(best, g);
    }
    return best;
  }

  // Draws the picture at time t (frame number k for the noise) into an I420 frame.
  void draw(PixelBuffer& frame, double t, uint32_t k) const {
    uint32_t seed = 2166136261u ^ k;
    const int squareX = static_cast<int>(std::fmod(t * 200.0, width));
    const double g = gap(t);
    const int middle = width / 2;
    const int leftEnd = static_cast<int>(std::lround(middle - g / 2));
    const int rightStart = static_cast<int>(std::lround(middle + g / 2));
    for (int y = 0; y < height; ++y) {
      uint8_t* row = frame.planes[0] + static_cast<ptrdiff_t>(y) * frame.strides[0];
      for (int x = 0; x < width; ++x) {
        int v = 60 + 30 * (((x / 16) + (y / 16)) % 2);
        if (y >= 40 && y < 320 && ((x >= leftEnd - 90 && x < leftEnd) ||
                                   (x >= rightStart && x < rightStart + 90)))
          v = 200;
        if (backgroundMotion && y >= 300 && x >= squareX && x < squareX + 40) v = 230;
        if (noise > 0) {
          seed = seed * 1664525u + 1013904223u;
          v += static_cast<int>((seed >> 16) % static_cast<uint32_t>(2 * noise + 1)) - noise;
        }
        row[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
};

struct ClapSound {
  double rate = 48000;
  float noise = 0;                 // steady background noise, peak magnitude
  float clapPeak = 0.6f;
  std::vector<double> claps;       // onsets, seconds

  // One planar stereo block of `frames` starting at start seconds.
  AudioSampleBufferRef block(double start, int64_t frames) const {
    auto buffer = AudioSampleBuffer::make(AudioFormat::planarFloat(rate, 2), frames,
                                          MediaTime::fromSeconds(start, static_cast<int32_t>(rate)));
    for (int64_t i = 0; i < frames; ++i) {
      const double t = start + static_cast<double>(i) / rate;
      const auto n = static_cast<uint32_t>(std::llround(t * rate));
      uint32_t h = n * 2654435761u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      const float white = static_cast<float>(h % 20001) / 10000.0f - 1.0f;
      float v = noise * white;
      for (double clap : claps) {
        const double after = t - clap;
        if (after >= 0 && after < 0.15) v += clapPeak * white * static_cast<float>(std::exp(-after / 0.02));
      }
      buffer->floats(0)[i] = v;
      buffer->floats(1)[i] = 0.8f * v;
    }
    return buffer;
  }
};

}  // namespace orbelline::test
