#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "app/ProgramOptions.h"
#include "core/Log.h"

// Until the window exists, the application starts its core, writes the start-up line to the log and
// says so; the developer tools (orbelline-look, orbelline-record, orbelline-finalize) drive the engine.
int main(int argc, char** argv) {
  if (auto exitCode = orbelline::answerCommandLine(argc, argv)) return *exitCode;
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Orbelline Live");
  orbelline::logLine("Indulás (még ablak nélkül)");
  std::printf("Orbelline Live: the core is built; the window is not there yet.\n"
              "Log: %s\n", orbelline::logFilePath().c_str());
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return app.exec();
}
