// The settings window with a read-only settings file. Run as a user other than root: for root
// nothing is read-only.
#include <string>

#include "e2e.h"
#include "e2e_window.h"
#include "settings_window.h"

namespace {

// Whether this user is refused writing to a read-only file (not so for root).
bool ReadOnlyIsEnforced(const e2e::Sandbox& sandbox) {
  std::string probe = sandbox.Path("probe.txt");
  e2e::WriteFileBytes(probe, std::string("x"));
  SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_READONLY);
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  bool refused = file == INVALID_HANDLE_VALUE;
  if (!refused) CloseHandle(file);
  SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(probe.c_str());
  return refused;
}

}  // namespace

E2E_TEST(dialog_nonroot, read_only_settings_file_keeps_the_window_open_until_writable) {
  const std::string settings = "[Settings]\r\nImage size=300\r\nFrame size=7\r\n";
  e2e::SettingsWindow window(settings.c_str());
  if (!ReadOnlyIsEnforced(window.Files())) {
    CHECK_EQ(window.Close(), 0u);
    e2e::Skip("read-only files are writable for this user (root)");
  }
  std::string path = window.Files().SettingsPath();
  CHECK(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  e2e::PostChars(window.spinEdit, "1");  // "17"
  CHECK(e2e::WaitUntil([&] { return window.FrameSizeText() == "17"; }));

  window.CloseRefused();
  window.CloseRefused();
  std::vector<uint8_t> kept = e2e::ReadFileBytes(path);
  CHECK(std::string(kept.begin(), kept.end()) == settings);
  CHECK_EQ(window.FrameSizeText(), "17");

  CHECK(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  CHECK_EQ(window.Close(), 0u);
  auto saved = window.Saved();
  CHECK_EQ(saved["Frame size"], "17");
  CHECK_EQ(saved["Image size"], "300");
  CHECK_EQ(saved.size(), 7u);
}
