// Completed sizing jobs: the copy's size, border and frame, where it is written, and the size
// stored for the next prompt.
#include "driver.h"

using namespace e2e;

namespace {

constexpr uint32_t kPictureColor = 0x3366CC;  // 0xRRGGBB
constexpr uint32_t kBorderColor = 0x808080;   // the default "Border color" 8421504

// Writes a solid BMP picture, runs a job on it with the answer and returns the exit code.
DWORD RunJob(const Sandbox& sandbox, const std::string& picture, int32_t width, int32_t height,
             const std::string& answer) {
  WriteBmp(sandbox.Path(picture), SolidPicture(width, height, kPictureColor));
  // The path is quoted so that a sandbox path containing spaces arrives as one argument.
  Process program(sandbox.Program(), "\"" + sandbox.Path(picture) + "\"");
  // The answer is typed as given, so cases can try a leading space and hexadecimal forms.
  AnswerPrompt(WaitForPrompt(program), answer);
  return program.WaitForExit();
}

}  // namespace

E2E_TEST(completed_job, never_enlarges_fits_the_longer_side_and_stores_the_number_typed) {
  struct Case {
    int32_t width, height;
    const char* answer;
    int32_t copyWidth, copyHeight;
    const char* stored;
  } cases[] = {
      {200, 100, "500", 200, 100, "500"},  // smaller on both sides: resampled at its own size
      {600, 400, "600", 600, 400, "600"},  // 600 is not below 600
      {300, 800, "400", 150, 400, "400"},
      {100, 500, "300", 60, 300, "300"},   // only one side below 300
      {600, 400, " 300", 300, 200, "300"},
      {600, 400, "$12C", 300, 200, "300"},
      {600, 400, "0x12C", 300, 200, "300"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    // A fresh sandbox per case, and the preset Image size=250 differs from every answer, so the
    // stored value shows this run wrote it.
    WriteSettings(sandbox, {"Add frame=0", "Image size=250", "Default folder=" + sandbox.Path("out\\")});
    CHECK_EQ(RunJob(sandbox, "photo.bmp", c.width, c.height, c.answer), 0u);
    Picture copy = ReadBmp(sandbox.Path("out\\photo.bmp"));
    CHECK_EQ(copy.width, c.copyWidth);
    CHECK_EQ(copy.height, c.copyHeight);
    // With Add frame=0 the corners are still the border colour: the picture gets a one-pixel
    // border of it.
    CHECK_EQ(copy.Pixel(0, 0), kBorderColor);
    CHECK_EQ(copy.Pixel(copy.width - 1, copy.height - 1), kBorderColor);
    CHECK_EQ(copy.Pixel(copy.width / 2, copy.height / 2), kPictureColor);
    CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), c.stored);
  }
}

E2E_TEST(completed_job, size_zero_or_below_keeps_the_picture_unbordered_but_framed) {
  struct Case {
    std::vector<std::string> frame;
    const char* answer;
    int32_t copyWidth, copyHeight;
  } cases[] = {
      {{"Add frame=0"}, "0", 40, 30},
      {{"Add frame=0"}, "-7", 40, 30},
      {{"Add frame=1", "Add square frame=0", "Frame size=5"}, "-7", 50, 40},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> settings = c.frame;
    settings.push_back("Default folder=" + sandbox.Path("out\\"));
    WriteSettings(sandbox, settings);
    CHECK_EQ(RunJob(sandbox, "photo.bmp", 40, 30, c.answer), 0u);
    Picture copy = ReadBmp(sandbox.Path("out\\photo.bmp"));
    CHECK_EQ(copy.width, c.copyWidth);
    CHECK_EQ(copy.height, c.copyHeight);
    // The frame's band on each side: (50 - 40) / 2 = 5 with a frame of 5, and 0 without one, where
    // the check then lands on the picture's corner.
    int32_t band = (copy.width - 40) / 2;
    CHECK_EQ(copy.Pixel(band, band), kPictureColor);  // no one-pixel border on the picture
    // Here the answer is stored exactly as typed, "-7" included.
    CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), c.answer);
  }
}

E2E_TEST(completed_job, frames_surround_the_fitted_picture) {
  struct Case {
    const char* square;
    int32_t copyWidth, copyHeight;
  } cases[] = {{"0", 310, 210}, {"1", 300, 300}};
  for (const Case& c : cases) {
    Sandbox sandbox;
    WriteSettings(sandbox, {"Add frame=1", std::string("Add square frame=") + c.square,
                            "Frame size=5", "Back color=255",  // red background
                            "Default folder=" + sandbox.Path("out\\")});
    CHECK_EQ(RunJob(sandbox, "photo.bmp", 600, 400, "300"), 0u);
    Picture copy = ReadBmp(sandbox.Path("out\\photo.bmp"));
    CHECK_EQ(copy.width, c.copyWidth);
    CHECK_EQ(copy.height, c.copyHeight);
    CHECK_EQ(copy.Pixel(0, 0), kBorderColor);  // the frame's edge line
    CHECK_EQ(copy.Pixel(2, 2), 0xFF0000u);     // its band in the background colour
    CHECK_EQ(copy.Pixel(copy.width / 2, copy.height / 2), kPictureColor);
  }
}

E2E_TEST(completed_job, folder_without_a_final_separator_still_receives_the_copy) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Add frame=0", "Default folder=" + sandbox.Path("Pics")});
  // Joining "Pics" and "a.bmp" without a separator would name this file, so its width staying 3
  // shows the copy went inside the folder.
  WriteBmp(sandbox.Path("Picsa.bmp"), SolidPicture(3, 3, 0x00FF00));  // beside the folder: not touched
  CHECK_EQ(RunJob(sandbox, "a.bmp", 20, 10, "10"), 0u);
  CHECK(FolderExists(sandbox.Path("Pics")));
  CHECK_EQ(ReadBmp(sandbox.Path("Pics\\a.bmp")).width, 10);
  CHECK_EQ(ReadBmp(sandbox.Path("Picsa.bmp")).width, 3);
  CHECK_EQ(ClipboardText(), sandbox.Path("Pics\\a.bmp"));
}

E2E_TEST(completed_job, picture_type_without_own_writer_is_copied_as_jpeg) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Add frame=0", "Default folder=" + sandbox.Path("out\\")});
  // A .dib picture is copied with the .jpg extension instead of its own.
  CHECK_EQ(RunJob(sandbox, "scan.dib", 40, 20, "20"), 0u);
  CHECK(!FileExists(sandbox.Path("out\\scan.dib")));
  std::vector<uint8_t> jpeg = ReadFileBytes(sandbox.Path("out\\scan.jpg"));
  // JPEG files begin with the marker bytes FF D8.
  CHECK(jpeg.size() > 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8);
  CHECK_EQ(ClipboardText(), sandbox.Path("out\\scan.jpg"));
}
