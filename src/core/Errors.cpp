/*
 * Builds an exception from an errno value, using the pointer GNU strerror_r returns, since buffer
 * may stay unused.
 */
#include "core/Errors.h"

#include <cstring>

namespace orbelline {

PlatformError PlatformError::fromErrno(const std::string& what, int errnum) {
  char buffer[256];
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return PlatformError(what + ": " + text);
}

}  // namespace orbelline
