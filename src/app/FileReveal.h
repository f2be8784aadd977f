#pragma once
// Shows a file in the desktop's file manager.
#include <QString>

#include <memory>

namespace orbelline {

// Opens the file manager with filePath selected, through org.freedesktop.FileManager1.ShowItems on
// the session bus when a file manager offers that name (running or activatable); else opens the
// containing folder with the desktop's default handler. Never blocks on a file manager that does
// not answer and never reports a failure (a folder that cannot be opened is logged).
// Main thread.
void revealInFileManager(const QString& filePath);

// The seam the application state shows a finished file through. Main thread.
class FileReveal {
 public:
  virtual ~FileReveal() = default;
  virtual void reveal(const QString& filePath) = 0;
};

// revealInFileManager as a FileReveal.
std::shared_ptr<FileReveal> desktopFileReveal();

}  // namespace orbelline
