#include "app/WorkMovieLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/Errors.h"

namespace orbelline {

QString WorkMovieLock::lockPathFor(const QString& workMoviePath) { return workMoviePath + ".lock"; }

std::unique_ptr<WorkMovieLock> WorkMovieLock::acquire(const QString& workMoviePath) {
  const QString lockPath = lockPathFor(workMoviePath);
  const QByteArray path = lockPath.toLocal8Bit();
  for (;;) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw PlatformError::fromErrno("Cannot create " + path.toStdString(), errno);
    int result;
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      throw PlatformError::fromErrno("Cannot lock " + path.toStdString(), error);
    }
    // The holder before us removes the file before it lets go: a lock on a file that is no longer
    // at the path locks nothing anyone else will look at, so take the new file instead.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return std::unique_ptr<WorkMovieLock>(new WorkMovieLock(lockPath, fd));
    }
    ::close(fd);
  }
}

bool WorkMovieLock::isHeldByAnother(const QString& workMoviePath) {
  const QByteArray path = lockPathFor(workMoviePath).toLocal8Bit();
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  const bool held = result != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the lock this check may have taken
  return held;
}

WorkMovieLock::WorkMovieLock(QString lockPath, int fd) : lockPath_(std::move(lockPath)), fd_(fd) {}

WorkMovieLock::~WorkMovieLock() {
  // Removed while still locked, so that nobody takes a lock on a file that is about to vanish.
  ::unlink(lockPath_.toLocal8Bit().constData());
  ::close(fd_);
}

}  // namespace orbelline
