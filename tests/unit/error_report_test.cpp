// The text of the last-chance error report.
#include <gtest/gtest.h>

#include "error_report.h"
#include "errors.h"

namespace pictrim {
namespace {

// The address prints as eight uppercase hex digits, zero-padded, and a full stop is added only
// when the message lacks one.
TEST(ErrorReportText, FullStopOnlyWhereMissing) {
  EXPECT_EQ(ErrorReportText("Exception", "pictrim.exe", 0x00ABCDEF, "Cannot create image folder"),
            "Exception Exception in module pictrim.exe at 00ABCDEF.\r\nCannot create image folder.\r\n");
  EXPECT_EQ(ErrorReportText("EOutOfMemory", "p.exe", 0xFFFFFFFF, "Could not allocate memory."),
            "Exception EOutOfMemory in module p.exe at FFFFFFFF.\r\nCould not allocate memory.\r\n");
  // An empty message gains no full stop, leaving an empty line before the final line break.
  EXPECT_EQ(ErrorReportText("Exception", "p.exe", 1, ""),
            "Exception Exception in module p.exe at 00000001.\r\n\r\n");
}

TEST(ErrorReportText, RaiseSitesAreStablePerPlace) {
  // Two separate construction places let the test compare a repeated site with a different one.
  auto raise = [](int which) -> Exception {
    if (which == 0) return Exception("a");
    return Exception("b");
  };
  EXPECT_EQ(raise(0).RaiseSite(), raise(0).RaiseSite());
  EXPECT_NE(raise(0).RaiseSite(), raise(1).RaiseSite());
}

}  // namespace
}  // namespace pictrim
