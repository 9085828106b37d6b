// Splitting the process command line into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pictrim {

// The arguments after the first piece (the program as it was started). Runs of characters with
// codes 1 to 32 separate arguments; a double quote opens a stretch, closed by the next double quote
// or by the end of the line, in which such characters belong to the argument; the quotes themselves
// are dropped; pairs of double quotes at the very start of an argument are skipped, so an empty
// quoted argument counts as none. No other character is special, the backslash included.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace pictrim
