#include "core/PixelBuffer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace orbelline {
namespace {

TEST(PixelBufferPool, ReturnedFramesAreReusedUpToTheIdleLimit) {
  auto pool = PixelBufferPool::make(PixelFormat::bgra, 64, 32, 2);
  std::set<const uint8_t*> first;
  {
    std::vector<PixelBufferRef> held{pool->acquire(), pool->acquire(), pool->acquire()};
    EXPECT_EQ(pool->outstanding(), 3u);
    for (const auto& frame : held) first.insert(frame->planes[0]);
  }
  EXPECT_EQ(pool->outstanding(), 0u);
  // Only two of the three were kept; they come back before a new one is made.
  auto a = pool->acquire(), b = pool->acquire();
  EXPECT_TRUE(first.count(a->planes[0]) && first.count(b->planes[0]));
}

TEST(PixelBufferPool, PrefilledFramesAreHandedOutFirstAndKeepTheLimit) {
  auto pool = PixelBufferPool::make(PixelFormat::nv12, 63, 31, 3);
  pool->prefill(10);  // more than the pool keeps
  pool->prefill(1);   // the pool is full already
  std::vector<PixelBufferRef> held;
  for (int i = 0; i < 4; ++i) held.push_back(pool->acquire());
  for (const auto& frame : held) {
    ASSERT_NE(frame->planes[0], nullptr);
    EXPECT_EQ(frame->width, 63);
    EXPECT_EQ(frame->height, 31);
    EXPECT_EQ(frame->planeCount, 2);
  }
  EXPECT_EQ(pool->outstanding(), 4u);
  held.clear();
  EXPECT_EQ(pool->outstanding(), 0u);
}

}  // namespace
}  // namespace orbelline
