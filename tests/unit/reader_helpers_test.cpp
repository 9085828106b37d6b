// Helpers that the picture readers share: the working-memory budget and the quoting of file bytes.
#include <gtest/gtest.h>

#include "errors.h"
#include "picture_limits.h"
#include "picture.h"
#include "reader_support.h"

namespace pictrim {
namespace {

// Exactly the budget passes, and one byte more must throw EOutOfMemory naming the format passed
// in.
TEST(ReaderHelpers, WorkingMemoryBeyondTheBudgetIsOutOfMemory) {
  EXPECT_NO_THROW(kPictureLimits.CheckWorkingBytes(kPictureLimits.workingBytes, "PSP"));
  try {
    kPictureLimits.CheckWorkingBytes(kPictureLimits.workingBytes + 1, "Paint Shop Pro");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EOutOfMemory");
    EXPECT_EQ(e.Message(), "Cannot load Paint Shop Pro image: decoding it needs more than the 1024 MiB "
                           "of working memory a picture may use");
  }
}

// Printable ASCII bytes are kept and a backslash is doubled; any other byte, 0x7F included,
// becomes \x and two lowercase hex digits.
TEST(ReaderHelpers, FileBytesAreQuotedEscapedUnlessPrintableAscii) {
  const uint8_t bytes[] = {'P', '7', ' ', '~', '\\', 0x00, 0x1F, 0x7F, 0x80, 0xE3, 0xFF};
  EXPECT_EQ(EscapeFileBytes(bytes), "P7 ~\\\\x00\\x1f\\x7f\\x80\\xe3\\xff");
  // No bytes give an empty text.
  EXPECT_EQ(EscapeFileBytes({}), "");
}

}  // namespace
}  // namespace pictrim
