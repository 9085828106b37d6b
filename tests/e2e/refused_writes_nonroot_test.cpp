// Writes that the system refuses: a read-only settings file and a read-only image folder. Run as an
// unprivileged user, since nothing is read-only for root.
#include "driver.h"

using namespace e2e;

namespace {

// Marks a file or folder read-only and makes sure that this user can then not write to it.
void MakeReadOnly(const std::string& path) {
  // A folder is locked through its Unix mode, and a file through the read-only attribute.
  bool folder = FolderExists(path);
  if (folder)
    ChangeUnixMode(path, "555");
  else
    CHECK(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // For a folder the probe is a new file created inside it; for a file the probe is the file
  // itself, opened for writing.
  std::string probe = folder ? path + "\\probe" : path;
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            folder ? CREATE_NEW : OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    // Only a folder's probe was created here, so only that one is removed before failing.
    if (folder) DeleteFileA(probe.c_str());
    Fail(__FILE__, __LINE__, "a read-only " + probe + " can still be written: run unprivileged");
  }
}

}  // namespace

E2E_TEST(refused_writes_nonroot, read_only_settings_file_is_reported_with_its_path) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=300"});
  MakeReadOnly(sandbox.SettingsPath());
  // The program starts with an empty argument and no picture, yet it still writes the settings
  // file, and the refusal ends it with exit code 1.
  Process program(sandbox.Program(), "");
  std::string report = ReadErrorReport(program);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK(report.starts_with("Exception EIniFileException in module pictrim.exe at "));
  CHECK(report.ends_with(".\r\nUnable to write to " + sandbox.SettingsPath() + ".\r\n"));
  // The refused write leaves the size at 300.
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "300");
  CHECK(FolderExists(sandbox.Path("pictrim_Images")));  // the folder comes before the write
}

E2E_TEST(refused_writes_nonroot, read_only_image_folder_fails_the_copy_and_keeps_the_clipboard) {
  Sandbox sandbox;
  CreateDirectoryA(sandbox.Path("out").c_str(), nullptr);
  WriteSettings(sandbox, {"Image size=300", "Default folder=" + sandbox.Path("out\\")});
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(20, 10, 0x102030));
  MakeReadOnly(sandbox.Path("out"));
  PutClipboardText("kept");
  Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
  // The answer 10 is never saved: the copy fails first, so "Image size" is still 300 at the end of
  // the test.
  AnswerPrompt(WaitForPrompt(program), "10");
  std::string report = ReadErrorReport(program);
  CHECK_EQ(program.WaitForExit(), 1u);
  ChangeUnixMode(sandbox.Path("out"), "755");
  CHECK(report.starts_with("Exception EFCreateError in module pictrim.exe at "));
  CHECK(report.find("Cannot create file \"" + sandbox.Path("out\\photo.bmp") + "\".") !=
        std::string::npos);
  CHECK(!FileExists(sandbox.Path("out\\photo.bmp")));
  // The clipboard is published only after a successful copy, so the text put there earlier
  // survives.
  CHECK_EQ(ClipboardText(), "kept");
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "300");
}

E2E_TEST(refused_writes_nonroot, read_only_settings_file_after_a_job_leaves_copy_and_clipboard) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=300", "Default folder=" + sandbox.Path("out\\")});
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(20, 10, 0x102030));
  // Here only the settings file is locked, so the job can reach its final settings write.
  MakeReadOnly(sandbox.SettingsPath());
  Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
  AnswerPrompt(WaitForPrompt(program), "10");
  std::string report = ReadErrorReport(program);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK(report.ends_with(".\r\nUnable to write to " + sandbox.SettingsPath() + ".\r\n"));
  // The copy and the clipboard are both done before the failing settings write, and both remain
  // afterwards.
  CHECK(FileExists(sandbox.Path("out\\photo.bmp")));
  CHECK_EQ(ClipboardText(), sandbox.Path("out\\photo.bmp"));
}
