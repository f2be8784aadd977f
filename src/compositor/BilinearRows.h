#pragma once
// Bilinear scaling of BGRA pictures, row by row, for results at least half the source's size in
// each direction. Internal to the renderer; runs on the calling thread (its column tables and rows
// are per thread).
//
// Pixels are sampled where libyuv's bilinear scaler samples them (enlarged, the corner pixels of the
// source on the corner pixels of the result; reduced, centre on centre) and mixed with 7-bit column
// weights and libyuv's row mixer, so a picture drawn part by part equals one drawn whole. libyuv's
// column weights sum to 127/128 (every channel darkens by up to two levels, so an opaque picture
// came out with alpha 253); these sum to one and round, which keeps an opaque picture opaque.
#include <cstdint>
#include <functional>

namespace orbelline {

// Source row `y` (0 ... height - 1) as BGRA pixels; the pointer stays valid until the second call
// after this one (two rows are read at once).
using BgraRowSource = std::function<const uint8_t*(int y)>;

// Writes the part (offX, offY, width visW, height visH) of the source (srcW x srcH, both at least 2)
// scaled to destW x destH (destW * 2 >= srcW, destH * 2 >= srcH) at `target`.
void resampleBilinear(int srcW, int srcH, int destW, int destH, int offX, int offY, int visW, int visH,
                     const BgraRowSource& sourceRow, uint8_t* target, int targetStride);

}  // namespace orbelline
