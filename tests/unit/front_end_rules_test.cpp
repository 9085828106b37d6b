// The front end's pure rules: the answer's conversion, the mode choice, path rules, settings.
#include <gtest/gtest.h>

#include <map>

#include "errors.h"
#include "mode.h"
#include "parse_integer.h"
#include "paths.h"
#include "settings.h"

namespace pictrim {
namespace {

// Hex forms ($, 0x, x, any case) are read as 32-bit patterns and then negated if signed. So
// "$FFFFFFFF" gives -1, "-$FFFFFFFF" gives 1, and "-0x80000000" wraps back to INT32_MIN. Decimal
// must fit int32 itself.
TEST(ParseInteger, AcceptedForms) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"300", 300},          {" 300", 300},         {"   -7", -7},
      {"+42", 42},           {"$12C", 300},         {"0x12C", 300},
      {"0X12c", 300},        {"x12C", 300},         {"X12C", 300},
      {"-$12C", -300},       {"$FFFFFFFF", -1},     {"-$FFFFFFFF", 1},
      {"$80000000", INT32_MIN}, {"-0x80000000", INT32_MIN}, {"0x000000001", 1},
      {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"0", 0},
      {"-0", 0},             {"007", 7},            {"0x0", 0},
  };
  for (const Case& c : cases) {
    std::optional<int32_t> v = ParseInteger(c.text);
    ASSERT_TRUE(v.has_value()) << "'" << c.text << "'";
    EXPECT_EQ(*v, c.value) << "'" << c.text << "'";
  }
}

// A trailing space, a tab, a sign or prefix without digits, a space after the sign, a sign after
// the prefix, a fraction or exponent, a full-width digit, or a value past 32 bits is refused.
TEST(ParseInteger, RejectedForms) {
  for (const char* text : {"", " ", "300 ", "+", "-", "$", "0x", "x", "- 5", "\t5", "5a", "1e3",
                           "2147483648", "-2147483649", "+2147483648", "$100000000", "0x1G",
                           "$-1", "--1", "3.0", "１"}) {
    EXPECT_FALSE(ParseInteger(text).has_value()) << "'" << text << "'";
  }
}

// A missing file forces the dialog whatever keys are held. With the file present, Ctrl beats
// Shift, and no key runs the sizing job.
TEST(ChooseMode, MissingFileWinsThenCtrlThenShift) {
  for (bool ctrl : {false, true})
    for (bool shift : {false, true}) EXPECT_EQ(ChooseMode(false, ctrl, shift), Mode::SettingsDialog);
  EXPECT_EQ(ChooseMode(true, true, true), Mode::SettingsDialog);
  EXPECT_EQ(ChooseMode(true, true, false), Mode::SettingsDialog);
  EXPECT_EQ(ChooseMode(true, false, true), Mode::ContextMenu);
  EXPECT_EQ(ChooseMode(true, false, false), Mode::SizingJob);
}

// Slash and backslash both end the folder, and "C:" counts as one. The extension comes from the
// name alone, so "my.pics" gives none. A bare trailing dot is the extension "." and is replaced.
TEST(PathRules, NameFolderAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
    const char* extension;
    const char* asJpg;
  } cases[] = {
      {"C:\\Pics\\photo.png", "photo.png", "C:\\Pics\\", ".png", "C:\\Pics\\photo.jpg"},
      {"C:\\my.pics\\photo", "photo", "C:\\my.pics\\", "", "C:\\my.pics\\photo.jpg"},
      {"C:photo.tar.gz", "photo.tar.gz", "C:", ".gz", "C:photo.tar.jpg"},
      {"photo.", "photo.", "", ".", "photo.jpg"},
      {"dir/a.b/photo", "photo", "dir/a.b/", "", "dir/a.b/photo.jpg"},
      {"", "", "", "", ".jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.extension) << c.path;
    EXPECT_EQ(ChangeFileExt(c.path, ".jpg"), c.asJpg) << c.path;
  }
  // Only A to Z are lowered; the byte 0xC4 passes through.
  EXPECT_EQ(LowerCaseAscii("PhOTO.JPG\xC4"), "photo.jpg\xC4");
}

// An in-memory settings file that records the order of reads and writes.
class FakeIniFile : public IniFile {
 public:
  // The reads and writes fields record keys in call order, so tests can check the sequence as well
  // as the values.
  std::map<std::string, std::string> values;
  std::vector<std::string> reads, writes;
  std::string refuse;  // a key whose write fails

  std::string ReadString(const char* key, const std::string& defaultValue) override {
    reads.push_back(key);
    auto it = values.find(key);
    return it == values.end() ? defaultValue : it->second;
  }
  void WriteString(const char* key, const std::string& value) override {
    // The refused key throws before it is recorded, so writes holds only the keys actually stored.
    if (key == refuse) throw EIniFileException("Unable to write to C:\\x.dat");
    writes.push_back(key);
    values[key] = value;
  }
};

// With an empty file every key takes its default, and the folder default is the given program
// folder plus "pictrim_Images\". All seven keys are read in this order.
TEST(SettingsRules, FrontEndDefaultsAndReadingOrder) {
  FakeIniFile file;
  Settings s;
  ReadFrontEndSettings(file, s, "C:\\Tools\\");
  EXPECT_EQ(s.ImageSize, 250);
  EXPECT_EQ(s.FrameSize, 5);
  EXPECT_EQ(s.ImageFolder, "C:\\Tools\\pictrim_Images\\");
  EXPECT_TRUE(s.AddFrame);
  EXPECT_FALSE(s.SquareFrame);
  EXPECT_EQ(s.BackColor, 16777215);
  EXPECT_EQ(s.BorderColor, 8421504);
  EXPECT_EQ(file.reads, (std::vector<std::string>{"Image size", "Frame size", "Default folder",
                                                   "Add frame", "Add square frame", "Back color",
                                                   "Border color"}));
}

// A leading space still parses. Empty or unparsable values keep the default: frame size 5, folder,
// square frame false, border. Any nonzero integer counts as true, so "2" turns Add frame on.
// "0x808080" parses to 8421504.
TEST(SettingsRules, HandEditedValues) {
  FakeIniFile file;
  file.values = {{"Image size", " 300"},      {"Frame size", ""},       {"Default folder", ""},
                 {"Add frame", "2"},          {"Add square frame", "x"}, {"Back color", "0x808080"},
                 {"Border color", "grey"}};
  Settings s;
  ReadFrontEndSettings(file, s, "C:\\Tools\\");
  EXPECT_EQ(s.ImageSize, 300);
  EXPECT_EQ(s.FrameSize, 5);
  EXPECT_EQ(s.ImageFolder, "C:\\Tools\\pictrim_Images\\");  // empty, as the dialog leaves it
  EXPECT_TRUE(s.AddFrame);
  EXPECT_FALSE(s.SquareFrame);
  EXPECT_EQ(s.BackColor, 8421504);
  EXPECT_EQ(s.BorderColor, 8421504);

  // A second read over the same Settings replaces earlier values. "0" gives false, "-1" gives
  // true, and a negative image size is kept as it is.
  file.values["Add frame"] = "0";
  file.values["Add square frame"] = "-1";
  file.values["Image size"] = "-20";
  ReadFrontEndSettings(file, s, "C:\\Tools\\");
  EXPECT_FALSE(s.AddFrame);
  EXPECT_TRUE(s.SquareFrame);
  EXPECT_EQ(s.ImageSize, -20);
}

// The dialog skips "Image size", so the value already set survives. Its folder default is empty
// rather than the program folder.
TEST(SettingsRules, DialogReadsSixKeysWithItsOwnFolderDefault) {
  FakeIniFile file;
  Settings s;
  s.ImageSize = 77;
  ReadDialogSettings(file, s);
  EXPECT_EQ(s.ImageFolder, "");
  EXPECT_EQ(s.ImageSize, 77);  // not read
  EXPECT_EQ(file.reads.size(), 6u);
  EXPECT_EQ(file.reads.front(), "Frame size");
}

// Integers are written in decimal and booleans as "0" or "1", in the same key order the dialog
// reads them.
TEST(SettingsRules, WritesEncodeAndKeepOrder) {
  FakeIniFile file;
  Settings s;
  s.FrameSize = -3;
  s.ImageFolder = "C:\\Pics\\";
  s.AddFrame = false;
  s.SquareFrame = true;
  WriteDialogSettings(file, s);
  EXPECT_EQ(file.writes, (std::vector<std::string>{"Frame size", "Default folder", "Add frame",
                                                    "Add square frame", "Back color",
                                                    "Border color"}));
  EXPECT_EQ(file.values["Frame size"], "-3");
  EXPECT_EQ(file.values["Default folder"], "C:\\Pics\\");
  EXPECT_EQ(file.values["Add frame"], "0");
  EXPECT_EQ(file.values["Add square frame"], "1");
  EXPECT_EQ(file.values["Back color"], "16777215");
  EXPECT_EQ(file.values["Border color"], "8421504");

  // A refused write stops the sequence; the keys before it stay written.
  FakeIniFile refusing;
  // The refusal falls on the third key, so only the first two are stored before the exception
  // propagates.
  refusing.refuse = "Add frame";
  EXPECT_THROW(WriteDialogSettings(refusing, s), EIniFileException);
  EXPECT_EQ(refusing.writes, (std::vector<std::string>{"Frame size", "Default folder"}));

  // WriteImageSize touches "Image size" alone and writes a negative value unchanged.
  FakeIniFile sizeOnly;
  s.ImageSize = -250;
  WriteImageSize(sizeOnly, s);
  EXPECT_EQ(sizeOnly.values, (std::map<std::string, std::string>{{"Image size", "-250"}}));
}

}  // namespace
}  // namespace pictrim
