#pragma once
// The process's own command line, as the kernel keeps it (/proc/self/cmdline): for switches that
// parts far from main() read, such as --measure.
#include <string>
#include <string_view>
#include <vector>

namespace orbelline {

// The arguments, the program's name first; empty when the command line cannot be read.
std::vector<std::string> commandLineArguments();
// True when one argument equals flag exactly (not as a prefix, not with "=value").
bool commandLineHas(std::string_view flag);
// The arguments of a /proc cmdline text: NUL-terminated strings one after the other.
std::vector<std::string> splitCommandLine(std::string_view text);

}  // namespace orbelline
