/*
 * Turns the first SIGTERM or SIGINT into a quit request on the main thread and lets the second end
 * the process. install() makes the pipe, copies the log path and only then sets the handlers,
 * because onSignal reads both through file-level variables. The first signal travels as one byte
 * through the pipe to the notifier, readPipe() and onQuitRequested. The second stays inside the
 * handler, which formats its log line with formatSignalLogLine() and the helpers below, using only
 * the stack.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/Log.h"

namespace orbelline {
namespace {

// Read end, then write end. -1 means not installed yet; install() tests the read end to refuse a
// second call.
int pipeFds[2] = {-1, -1};
// Counts both signals together, so SIGINT followed by SIGTERM is already the second request.
volatile sig_atomic_t signalsSeen = 0;
// Filled before the handlers are set. While it is empty, the second signal skips the log line and
// just ends the process.
char logPath[PATH_MAX] = {};

const char* signalName(int number) {
  switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal";
  }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), integer arithmetic only.
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
  // Moves day 0 to 0000-03-01, so a leap day falls at the end of its year. For 1970-01-01, days 0
  // becomes 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shiftedMonth 10. That
  // gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  // Division truncates toward zero, so negative days are lowered first to round down; dayOfEra
  // then stays within 0 to 146096.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // January and February belong to the year that began the March before, hence the added 1.
  year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

void onSignal(int number) {
  // The handler can interrupt code between a failed call and its look at errno, so the first path
  // puts the value back.
  const int savedErrno = errno;
  const sig_atomic_t seen = signalsSeen;
  signalsSeen = seen + 1;
  if (seen == 0) {
    const char byte = static_cast<char>(number);
    (void)!::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
    return;
  }
  // The second request: say so, then end the process the way the signal would have.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char line[256];
  const char* message = number == SIGINT
                            ? "Második leállítási jelzés (SIGINT): azonnali kilépés, a munkafájlt "
                              "a következő indítás helyreállítja"
                            : "Második leállítási jelzés (SIGTERM): azonnali kilépés, a munkafájlt "
                              "a következő indítás helyreállítja";
  const size_t length = formatSignalLogLine(line, sizeof line, now.tv_sec, message);
  if (logPath[0] != '\0') {
    const int fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, line, length);
      ::close(fd);
    }
  }
  ::signal(number, SIG_DFL);
  ::raise(number);
}

// Appends text to out at position, never past size; returns the new position.
size_t put(char* out, size_t size, size_t position, const char* text) {
  while (*text != '\0' && position < size) out[position++] = *text++;
  return position;
}

// Collects the digits last first, pads them with zeros to width and writes them reversed: 5 with
// width 2 gives "05". A minus sign comes on top of the width.
size_t putNumber(char* out, size_t size, size_t position, long long value, int width) {
  char digits[24];
  int count = 0;
  const bool negative = value < 0;
  // Negating as unsigned also works for the smallest long long, whose positive value does not fit
  // the signed type.
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                          : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && count < 20);
  while (count < width) digits[count++] = '0';
  if (negative && position < size) out[position++] = '-';
  while (count > 0 && position < size) out[position++] = digits[--count];
  return position;
}

}  // namespace

size_t formatSignalLogLine(char* out, size_t size, long long utcSeconds, const char* message) {
  long long days = utcSeconds / 86400;
  long long secondOfDay = utcSeconds % 86400;
  // Remainders of negative times are negative: -1 gives day 0 and second -1, corrected to day -1
  // and second 86399, which is 1969-12-31 23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    days -= 1;
  }
  long long year = 0;
  unsigned month = 0, day = 0;
  civilFromDays(days, year, month, day);
  size_t at = putNumber(out, size, 0, year, 4);
  at = put(out, size, at, "-");
  at = putNumber(out, size, at, month, 2);
  at = put(out, size, at, "-");
  at = putNumber(out, size, at, day, 2);
  at = put(out, size, at, " ");
  at = putNumber(out, size, at, secondOfDay / 3600, 2);
  at = put(out, size, at, ":");
  at = putNumber(out, size, at, secondOfDay / 60 % 60, 2);
  at = put(out, size, at, ":");
  at = putNumber(out, size, at, secondOfDay % 60, 2);
  at = put(out, size, at, " +0000 ");
  at = put(out, size, at, message);
  // The line always ends in a line feed, even when the message was cut.
  if (at == size && size > 0) at = size - 1;
  if (at < size) out[at++] = '\n';
  return at;
}

std::unique_ptr<QuitSignals> QuitSignals::install() {
  if (pipeFds[0] >= 0) return nullptr;
  // Non-blocking at both ends: the handler can never hang in write, and readPipe() stops once the
  // pipe is empty.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    logLine("Leállítási jelzések nem figyelhetők: " + std::string(std::strerror(errno)));
    return nullptr;
  }
  const std::string path = logFilePath().string();
  if (path.size() < sizeof logPath) std::memcpy(logPath, path.c_str(), path.size() + 1);
  std::unique_ptr<QuitSignals> made(new QuitSignals());
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Both signals wait while the handler runs, so the count is never raced.
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return made;
}

QuitSignals::QuitSignals() {
  notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
}

QuitSignals::~QuitSignals() {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
}

void QuitSignals::readPipe() {
  char byte = 0;
  while (::read(pipeFds[0], &byte, 1) == 1) {
    const std::string name = signalName(byte);
    logLine("Leállítási jelzés (" + name + "): " +
            "a futó felvétel mentése, majd kilépés (egy második jelzés azonnal kilép)");
    if (onQuitRequested) onQuitRequested(name);
  }
}

}  // namespace orbelline
