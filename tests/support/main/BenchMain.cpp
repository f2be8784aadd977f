// main() of the programs that run against the bench: loads the bench's environment first.
#include <gtest/gtest.h>

#include <cstdio>

#include "BenchEnv.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!orbelline::test::loadBenchEnvironment())
    std::fprintf(stderr, "no test bench environment (ORBELLINE_BENCH_DIR/env); e2e tests may fail\n");
  return RUN_ALL_TESTS();
}
