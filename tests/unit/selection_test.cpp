#include "selection.h"

#include <gtest/gtest.h>

using namespace pictrim;
using namespace std::string_literals;

TEST(Selection, NameIsSharedByEverySpellingOfOneSettingsFile) {
  // Two spellings of one settings path that differ only in case give the same name, while a
  // different folder gives another.
  EXPECT_EQ(SelectionName("C:\\Tools\\pictrim.dat"), SelectionName("c:\\TOOLS\\Pictrim.DAT"));
  EXPECT_NE(SelectionName("C:\\Tools\\pictrim.dat"), SelectionName("C:\\Other\\pictrim.dat"));
  EXPECT_EQ(SelectionName("x").find('\\'), std::string::npos);  // a valid object name
}

TEST(Selection, HandoverRoundTripsAndRejectsMalformedBytes) {
  Handover sent{4294967295u, {"C:\\a b\\1.jpg", "D:\\2.png"}};
  std::optional<Handover> got = DecodeHandover(EncodeHandover(sent));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Deadline, 4294967295u);
  EXPECT_EQ(got->Paths, sent.Paths);

  // Rejected inputs are empty input, no NUL, a deadline with no paths, an empty or non-numeric
  // deadline, one past the 32-bit maximum, a last path without its NUL, and an empty extra entry.
  for (std::string bad : {""s, "123"s, "123\0"s, "\0C:\\1.jpg\0"s, "12x\0C:\\1.jpg\0"s,
                          "4294967296\0C:\\1.jpg\0"s, "5\0C:\\1.jpg"s, "5\0C:\\1.jpg\0\0"s})
    EXPECT_FALSE(DecodeHandover(bad)) << testing::PrintToString(bad);
}

TEST(Selection, ClipboardListAndTextOfOneAndOfSeveralCopies) {
  EXPECT_EQ(DropFileList({"C:\\o\\a.jpg"}), "C:\\o\\a.jpg\0\0"s);  // L + 2 bytes after the header
  EXPECT_EQ(PathListText({"C:\\o\\a.jpg"}), "C:\\o\\a.jpg");
  EXPECT_EQ(DropFileList({"C:\\a", "C:\\bb", "C:\\c"}), "C:\\a\0C:\\bb\0C:\\c\0\0"s);
  // The text form joins the paths with CRLF and has no line ending after the last one.
  EXPECT_EQ(PathListText({"C:\\a", "C:\\bb", "C:\\c"}), "C:\\a\r\nC:\\bb\r\nC:\\c");
}
