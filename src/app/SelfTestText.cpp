/*
 * Formats level numbers, an optional size and window records as text for the log. Both lists put
 * the separator before each item except the first, so an empty list comes out as "[]".
 */
#include "app/SelfTestText.h"

#include <charconv>
#include <cmath>

namespace orbelline {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Goes byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so they
  // match no case here and pass through unchanged.
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string levelNumberText(float value) {
  char buffer[32];
  // General format without a precision: the shortest digits that round-trip, in fixed notation
  // unless the decimal exponent is below -4 or 6 and above (levels stay far below that).
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
  std::string text(buffer, result.ptr);
  // 1 is written as "1" and gets ".0"; "0.5" and "1e+08" already hold a "." or an "e". Without the
  // finite check infinity would become "inf.0".
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string levelsText(const std::vector<float>& levels) {
  std::string text = "[";
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) text += ", ";
    text += levelNumberText(levels[i]);
  }
  return text + "]";
}

std::string outputSizeText(const std::optional<std::pair<int, int>>& widthHeight) {
  if (!widthHeight) return "nil";
  return "Optional((" + std::to_string(widthHeight->first) + ", " +
         std::to_string(widthHeight->second) + "))";
}

std::string windowListText(const std::vector<WindowInfo>& windows) {
  std::string text = "[";
  for (size_t i = 0; i < windows.size(); ++i) {
    const WindowInfo& window = windows[i];
    if (i > 0) text += ", ";
    // Converting NaN or infinity to an integer is undefined, so both count as 0; 560.9 becomes
    // 560.
    const double width = std::isfinite(window.width) ? std::trunc(window.width) : 0;
    text += quoted(window.title + " látható=" + (window.visible ? "true" : "false") + " " +
                   std::to_string(static_cast<long long>(width)));
  }
  return text + "]";
}

}  // namespace orbelline
