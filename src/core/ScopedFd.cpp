/*
 * Closes the held descriptor before taking another; negative means none held.
 */
#include "core/ScopedFd.h"

#include <unistd.h>

namespace orbelline {

void ScopedFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace orbelline
