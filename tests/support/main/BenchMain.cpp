// main() of the programs that run against the bench: loads the bench's environment first.
#include <gtest/gtest.h>

#include <cstdio>

#include "BenchEnv.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!orbelline::test::loadBenchEnvironment()) {
    std::fprintf(stderr, "no test bench environment (ORBELLINE_BENCH_DIR/env); e2e tests may fail\n");
  } else {
    // A tone an earlier test left playing in the background must not reach this test's capture.
    orbelline::test::runShell("bash '" + (orbelline::test::scriptsDir() / "bench-play.sh").string() +
                              "' quiet");
  }
  return RUN_ALL_TESTS();
}
