// What a completed job leaves on the clipboard: the file, the picture and the path.
#include <algorithm>
#include <cstring>

#include "driver.h"

using namespace e2e;

namespace {

Picture Checkered(int32_t width, int32_t height) {
  Picture picture = SolidPicture(width, height, 0xFFFFFF);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = (y % 2); x < width; x += 2) {
      uint8_t* p = &picture.bgr[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = 0x20, p[1] = 0x80, p[2] = 0xE0;
    }
  return picture;
}

}  // namespace

E2E_TEST(clipboard, holds_file_picture_and_path_of_the_copy_and_nothing_else) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});  // plain frame of 5
  WriteBmp(sandbox.Path("photo.bmp"), Checkered(64, 48));
  PutClipboardText("what was there before");
  Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
  AnswerPrompt(WaitForPrompt(program), "32");
  CHECK_EQ(program.WaitForExit(), 0u);

  const std::string copyPath = sandbox.Path("out\\photo.bmp");
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_TEXT}));
  CHECK_EQ(ClipboardText(), copyPath);

  std::vector<uint8_t> drop = ClipboardBytes(CF_HDROP);
  CHECK_EQ(drop.size(), copyPath.size() + 22);
  uint32_t filesOffset;
  std::memcpy(&filesOffset, drop.data(), 4);
  CHECK_EQ(filesOffset, 20u);
  CHECK(std::all_of(drop.begin() + 4, drop.begin() + 20, [](uint8_t b) { return b == 0; }));
  CHECK_EQ(std::string(drop.begin() + 20, drop.end() - 2), copyPath);
  CHECK(drop[drop.size() - 2] == 0 && drop[drop.size() - 1] == 0);

  std::optional<Picture> picture = ClipboardPicture();
  CHECK(picture.has_value());
  Picture copy = ReadBmp(copyPath);
  CHECK_EQ(picture->width, 42);  // 32 x 24, then the plain frame
  CHECK_EQ(picture->height, 34);
  CHECK_EQ(copy.width, picture->width);
  CHECK(picture->bgr == copy.bgr);
}

E2E_TEST(clipboard, picture_with_a_palette_brings_it_along) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  WritePalettedBmp(sandbox.Path("photo.bmp"), Checkered(16, 16));
  Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
  AnswerPrompt(WaitForPrompt(program), "8");
  CHECK_EQ(program.WaitForExit(), 0u);
  CHECK(PlacedClipboardFormats() ==
        (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_PALETTE, CF_TEXT}));
}

E2E_TEST(clipboard, held_by_another_program_it_keeps_its_content_and_the_job_ends_quietly) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  WriteBmp(sandbox.Path("photo.bmp"), Checkered(20, 20));
  PutClipboardText("kept");
  {
    ClipboardHolder holder;
    Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
    HWND prompt = WaitForPrompt(program);
    AnswerPrompt(prompt, "10");
    WaitForClose(prompt);
    CHECK(EndsWithoutWindow(program));  // no message about the clipboard
    CHECK_EQ(program.WaitForExit(), 0u);
  }
  CHECK(FileExists(sandbox.Path("out\\photo.bmp")));
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "10");
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_TEXT}));
  CHECK_EQ(ClipboardText(), "kept");
}

// A clipboard viewer that holds the clipboard for a moment does not cost the user the copy's
// publication: the program waits for it (about half a second at most).
E2E_TEST(clipboard, held_for_a_moment_it_still_gets_the_copy) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  WriteBmp(sandbox.Path("photo.bmp"), Checkered(20, 20));
  PutClipboardText("old");
  Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
  HWND prompt = WaitForPrompt(program);
  {
    ClipboardHolder holder;
    AnswerPrompt(prompt, "10");
    // The program makes a hidden window to own the clipboard, asks for it, and keeps the window
    // while it asks again: seen on two looks in a row, the window says that a request has met the
    // held clipboard, and the clipboard is let go.
    int looks = 0;
    CHECK(WaitUntil(
        [&] {
          if (!program.Running()) Fail(__FILE__, __LINE__, "the program ended without waiting for the clipboard");
          looks = HasProcessWindow(program.Id(), "", "Static") ? looks + 1 : 0;
          return looks == 2;
        },
        20000));
  }
  CHECK_EQ(program.WaitForExit(), 0u);
  CHECK_EQ(ClipboardText(), sandbox.Path("out\\photo.bmp"));
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_TEXT}));
}
