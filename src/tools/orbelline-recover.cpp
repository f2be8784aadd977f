// orbelline-recover [--work DIR] [--desktop DIR]: recovers the work movies that interrupted
// recordings left behind, as the application does at launch: each one that no running recording
// holds is mixed down to the Desktop as "... (recovered).mp4" (or moved there as
// "... (recovered, unmixed).mov"), and the steps go to the log. --work and --desktop replace the
// work folder and the Desktop. Prints recovered=PATH (the last mixed-down file; empty when none)
// and seconds=S (wall time of the whole recovery). Exit status 0; 2 for bad options.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <cstdio>

#include "app/WorkRecovery.h"
#include "core/Paths.h"
#include "finishing/Finalizer.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace orbelline;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Recovers interrupted recordings from the work folder.");
  parser.addHelpOption();
  const QCommandLineOption workOption("work", "The work folder to recover from.", "DIR");
  const QCommandLineOption desktopOption("desktop", "The folder to recover to.", "DIR");
  parser.addOption(workOption);
  parser.addOption(desktopOption);
  if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "orbelline-recover: %s\n%s", qPrintable(parser.errorText()),
                 qPrintable(parser.helpText()));
    return 2;
  }
  if (parser.isSet("help")) parser.showHelp(0);
  av_log_set_level(AV_LOG_ERROR);

  RecoveryServices services;
  services.workFolder = parser.isSet(workOption)
                            ? std::filesystem::path(parser.value(workOption).toStdString())
                            : Paths::workFolder();
  services.desktop = parser.isSet(desktopOption)
                         ? std::filesystem::path(parser.value(desktopOption).toStdString())
                         : Paths::desktop();
  services.finalize = [](std::filesystem::path source,
                         std::filesystem::path output) -> QCoro::Task<> {
    co_await Finalizer::run(std::move(source), std::move(output), {});
  };
  QElapsedTimer timer;
  timer.start();
  const auto recovered = QCoro::waitFor(recoverInterruptedRecordings(std::move(services)));
  std::printf("recovered=%s\n", recovered ? qPrintable(*recovered) : "");
  std::printf("seconds=%.3f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
  return 0;
}
