// orbelline-finalize IN.mov OUT.mp4: finalizes a work movie into the finished MPEG-4 file, printing
// every progress value ("progress 0.500") and then "finished: OUT.mp4", or the error text on
// standard error with exit status 1. Status 2: wrong arguments.
#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>
#include <exception>
#include <string>

#include "finishing/Finalizer.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orbelline-finalize IN.mov OUT.mp4\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  const std::string source = argv[1];
  const std::string output = argv[2];
  auto finalize = [&]() -> QCoro::Task<int> {
    try {
      co_await orbelline::Finalizer::run(source, output, [](double value) {
        std::printf("progress %.3f\n", value);
      });
      std::printf("finished: %s\n", output.c_str());
      co_return 0;
    } catch (const std::exception& error) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", error.what());
      co_return 1;
    }
  };
  return QCoro::waitFor(finalize());
}
