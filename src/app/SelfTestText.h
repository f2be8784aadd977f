#pragma once
// How the self-test writes numbers, sizes and windows into its log lines.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/SelfTestWindows.h"

namespace orbelline {

// The shortest decimal text that reads back to the same 32-bit float, with ".0" on whole numbers:
// 0.5 → "0.5", 1 → "1.0", 0.1f → "0.1", 0.0001f → "0.0001", 1e-05f → "1e-05", 1e8f → "1e+08".
std::string levelNumberText(float value);
// "[0.5, 0.25, 1.0]"; an empty list is "[]".
std::string levelsText(const std::vector<float>& levels);
// "Optional((1920, 1080))", or "nil" without a size.
std::string outputSizeText(const std::optional<std::pair<int, int>>& widthHeight);
// ["Orbelline Live látható=true 560", "… látható=false 0"]: each window's title, whether it is
// visible and its width truncated to an integer, quoted (a quote, backslash or line break in a
// title is escaped, so the list stays on one log line).
std::string windowListText(const std::vector<WindowInfo>& windows);

}  // namespace orbelline
