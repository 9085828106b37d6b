// Splitting the command line into arguments.
#include <gtest/gtest.h>

#include "cmdline.h"

namespace pictrim {
namespace {

TEST(SplitCommandLine, QuotesBlanksAndEmptyArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* line;
    Args arguments;
  } cases[] = {
      {"pictrim.exe", {}},
      {"\"C:\\Program Files\\pictrim.exe\" \"C:\\My Pics\\a b.png\"", {"C:\\My Pics\\a b.png"}},
      {"p.exe   one\ttwo\x01three\x1F" "four", {"one", "two", "three", "four"}},
      {"p.exe a\"b c\"d", {"ab cd"}},               // a stretch inside an argument
      {"p.exe \"open to the end", {"open to the end"}},
      {"p.exe \"\" x", {"x"}},                       // an empty quoted argument counts as none
      {"p.exe \"\"\"\" \"\"x", {"x"}},               // pairs at the start are skipped
      {"p.exe \"\"\"a b\"", {"a b"}},
      {"p.exe C:\\dir\\ \"C:\\dir\\\" x", {"C:\\dir\\", "C:\\dir\\", "x"}},  // backslash is plain
      {"p.exe \xE9t\xE9.png", {"\xE9t\xE9.png"}},   // 8-bit characters are no separators
      {"p.exe a \"", {"a"}},                         // a lone quote at the end adds nothing
      {"\"\" p.exe x", {"x"}},                       // the first piece follows the same rule
      {"p.exe x\"\"y", {"xy"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
}

TEST(SplitCommandLine, StopsAtAnEmbeddedZero) {
  EXPECT_EQ(SplitCommandLine(std::string_view("p.exe a\0b c", 11)), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace pictrim
