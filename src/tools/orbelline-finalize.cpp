// orbelline-finalize IN.mov OUT.mp4: finalizes a work movie into the finished MPEG-4 file, printing
// every progress value ("progress 0.500") and then "finished: OUT.mp4", or the error text on
// standard error with exit status 1. Status 2: wrong arguments.
#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "finishing/Finalizer.h"
#include "tools/ToolOptions.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "orbelline-finalize: %s\nusage: orbelline-finalize IN.mov OUT.mp4\n",
               problem.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  orbelline::tools::ToolOptions args(usage);
  args.parse(argc, argv);
  const std::vector<std::string> files = args.positional();
  if (files.size() != 2) usage("a work movie and an output file must be given");
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  const std::string& source = files[0];
  const std::string& output = files[1];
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
