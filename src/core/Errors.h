#pragma once
// Errors that cross the system. A LiveError carries one fixed English message, shown and logged
// exactly as it stands; a PlatformError carries the platform's own message (pa_strerror,
// av_strerror, strerror, an XCB error name) and is passed on unchanged.
#include <stdexcept>
#include <string>

namespace orbelline {

class LiveError : public std::runtime_error {
 public:
  explicit LiveError(const std::string& message) : std::runtime_error(message) {}
};

class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
  // "<what>: <strerror(errnum)>"
  static PlatformError fromErrno(const std::string& what, int errnum);
};

}  // namespace orbelline
