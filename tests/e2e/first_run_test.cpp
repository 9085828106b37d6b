// A new user's first runs, start to end: the settings window opens by itself, a job before any
// folder was chosen uses the program's own image folder, and later copies follow what was chosen
// in the window.
#include "driver.h"
#include "settings_window.h"

using namespace e2e;

namespace {

// Chooses an existing folder in the window's folder chooser.
void ChooseFolder(DWORD programId, HWND form, const std::string& folder) {
  PostMessageA(Control(form, "Button", "Destination folder"), BM_CLICK, 0, 0);
  HWND chooser = WaitForWindow(programId, "Select Directory", "#32770");
  SendMessageTimeoutA(Control(chooser, "Edit"), WM_SETTEXT, 0,
                      reinterpret_cast<LPARAM>(folder.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
  PressButton(chooser, IDOK);
  WaitForClose(chooser);
}

}  // namespace

E2E_TEST(first_run, window_first_then_a_copy_made_with_its_choices) {
  constexpr uint32_t kPictureColor = 0x3366CC;
  SettingsWindow first;  // no settings file yet: the window opens whatever the command line says
  Sandbox& files = first.Files();
  CHECK_EQ(first.Close(), 0u);
  CHECK_EQ(SettingsValue(files, "Default folder").value_or("(missing)"), "");

  // No folder chosen yet: the copies go to the program's own image folder.
  WriteBmp(files.Path("photo.bmp"), SolidPicture(80, 40, kPictureColor));
  {
    Process job(files.Program(), "\"" + files.Path("photo.bmp") + "\"");
    AnswerPrompt(WaitForPrompt(job), "60");
    CHECK_EQ(job.WaitForExit(), 0u);
    CHECK(FileExists(files.Path("pictrim_Images\\photo.bmp")));
    CHECK_EQ(SettingsValue(files, "Default folder").value_or("(missing)"), "");  // as stored
  }

  // Ctrl at start brings the window back: choose a folder and the square frame.
  CreateDirectoryA(files.Path("copies").c_str(), nullptr);
  {
    KeyHeld ctrl(VK_CONTROL);
    Process settings(files.Program(), "\"" + files.Path("photo.bmp") + "\"");
    HWND form = WaitForWindow(settings.Id(), "Pictrim Settings", "TForm1");
    ChooseFolder(settings.Id(), form, files.Path("copies"));
    HWND square = Control(form, "Button", "Square frame");
    PostMessageA(square, BM_CLICK, 0, 0);
    CHECK(WaitUntil([&] { return IsChecked(square); }));
    PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    CHECK_EQ(settings.WaitForExit(), 0u);
  }
  CHECK_EQ(SettingsValue(files, "Default folder").value_or("(missing)"), files.Path("copies\\"));
  CHECK(!FileExists(files.Path("copies\\photo.bmp")));  // the argument was ignored there

  Process job(files.Program(), "\"" + files.Path("photo.bmp") + "\"");
  HWND prompt = WaitForPrompt(job);
  CHECK_EQ(PromptText(prompt), "60");
  AnswerPrompt(prompt, "40");
  CHECK_EQ(job.WaitForExit(), 0u);
  Picture copy = ReadBmp(files.Path("copies\\photo.bmp"));
  CHECK_EQ(copy.width, 40);  // square, the fitted 40 x 20 inside its frame
  CHECK_EQ(copy.height, 40);
  CHECK_EQ(copy.Pixel(0, 0), 0x808080u);    // the frame's edge in the default border colour
  CHECK_EQ(copy.Pixel(2, 2), 0xFFFFFFu);    // its band in the default background
  CHECK_EQ(copy.Pixel(20, 20), kPictureColor);
  CHECK_EQ(ClipboardText(), files.Path("copies\\photo.bmp"));
  CHECK_EQ(SettingsValue(files, "Image size").value_or("(missing)"), "40");
}
