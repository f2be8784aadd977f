#pragma once
// Marks a work movie as being written by a running recording: an exclusive flock on
// "<movie>.lock" beside it. The kernel drops the lock when the holder's process ends in any way
// (crash, SIGKILL), so a movie whose lock is free was left behind by a recording that did not
// finish, and recovery may take it.
//
// Any thread; one object per held lock.
#include <QString>

#include <memory>

namespace orbelline {

class WorkMovieLock {
 public:
  // Takes the lock for workMoviePath (creating the lock file). Null when another holder has it;
  // throws PlatformError when the lock file cannot be created.
  static std::unique_ptr<WorkMovieLock> acquire(const QString& workMoviePath);
  // Whether a lock on workMoviePath is held (by another process, or by another lock object of
  // this one). False when there is no lock file.
  static bool isHeldByAnother(const QString& workMoviePath);
  // The lock file's path for a work movie.
  static QString lockPathFor(const QString& workMoviePath);

  // Removes the lock file and releases the lock.
  ~WorkMovieLock();
  WorkMovieLock(const WorkMovieLock&) = delete;
  WorkMovieLock& operator=(const WorkMovieLock&) = delete;

 private:
  WorkMovieLock(QString lockPath, int fd);
  QString lockPath_;
  int fd_;
};

}  // namespace orbelline
