// The rules of a selection that keep every picture: no copy replaces the copy of an earlier picture
// of the selection, nor a selected picture that lies in the image folder.
#include "driver.h"

using namespace e2e;

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

struct Ended {
  std::string message;  // the message box at the end
  DWORD exitCode;
};

// Starts the program with the pictures as dropped files, answers its prompt and reads its message.
Ended CopyAsDropped(const Sandbox& sandbox, const std::vector<std::string>& pictures) {
  std::string arguments;
  for (const std::string& picture : pictures) arguments += (arguments.empty() ? "" : " ") + Quoted(picture);
  Process program(sandbox.Program(), arguments);
  AnswerPrompt(WaitForPrompt(program), "20");
  std::string message = ReadAndCloseMessage(program, "pictrim");
  return {message, program.WaitForExit()};
}

}  // namespace

// An image folder typed without its final "\" still receives the copies, and a second picture of
// one name is refused there as anywhere.
E2E_TEST(batch, a_folder_without_its_separator_keeps_the_first_copy_of_a_name) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out"), "Add frame=0"});
  CreateDirectoryA(sandbox.Path("a").c_str(), nullptr);
  CreateDirectoryA(sandbox.Path("b").c_str(), nullptr);
  WriteBmp(sandbox.Path("a\\x.bmp"), SolidPicture(60, 30, 0xFF0000));
  WriteBmp(sandbox.Path("b\\x.bmp"), SolidPicture(60, 30, 0x0000FF));
  const Ended ended = CopyAsDropped(sandbox, {sandbox.Path("a\\x.bmp"), sandbox.Path("b\\x.bmp")});
  CHECK_EQ(ended.exitCode, 0u);
  CHECK_EQ(ended.message, "1 of 2 pictures could not be copied:\r\n" + sandbox.Path("b\\x.bmp") +
                        ": Exception: The copy of \"" + sandbox.Path("b\\x.bmp") + "\" would replace the copy of \"" +
                        sandbox.Path("a\\x.bmp") + "\" made by this run, \"" + sandbox.Path("out\\x.bmp") + "\"");
  CHECK_EQ(ReadBmp(sandbox.Path("out\\x.bmp")).Pixel(10, 5), 0xFF0000u);
  CHECK_EQ(ClipboardText(), sandbox.Path("out\\x.bmp"));
}

// A selected picture in the image folder whose name an earlier picture's copy would take stays as it
// is; each failure is set apart from the next by a blank line.
E2E_TEST(batch, a_selected_picture_in_the_image_folder_is_never_replaced) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Add frame=0", "Image size=7"});
  CreateDirectoryA(sandbox.Path("a").c_str(), nullptr);
  CreateDirectoryA(sandbox.Path("out").c_str(), nullptr);
  WriteBmp(sandbox.Path("a\\x.bmp"), SolidPicture(60, 30, 0x0000FF));
  WriteBmp(sandbox.Path("out\\x.bmp"), SolidPicture(60, 30, 0xFF0000));
  const std::vector<uint8_t> original = ReadFileBytes(sandbox.Path("out\\x.bmp"));
  const Ended ended = CopyAsDropped(sandbox, {sandbox.Path("a\\x.bmp"), sandbox.Path("out\\x.bmp")});
  CHECK(ReadFileBytes(sandbox.Path("out\\x.bmp")) == original);
  CHECK_EQ(ended.message, "2 of 2 pictures could not be copied:\r\n" + sandbox.Path("a\\x.bmp") +
                        ": Exception: The copy of \"" + sandbox.Path("a\\x.bmp") + "\" would replace \"" +
                        sandbox.Path("out\\x.bmp") + "\", one of the pictures of this run\r\n\r\n" +
                        sandbox.Path("out\\x.bmp") + ": Exception: The copy of \"" + sandbox.Path("out\\x.bmp") +
                        "\" would replace the copy of \"" + sandbox.Path("a\\x.bmp") + "\" made by this run, \"" +
                        sandbox.Path("out\\x.bmp") + "\"");
  CHECK_EQ(ended.exitCode, 1u);  // no copy
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "7");  // no copy: not stored
}
