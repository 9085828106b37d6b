// Writes that the system refuses: a read-only settings file and a read-only image folder. Run as an
// unprivileged user, since nothing is read-only for root.
#include "driver.h"

using namespace e2e;

namespace {

void MakeReadOnly(const std::string& path) {
  CHECK(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    Fail(__FILE__, __LINE__, "a read-only file can still be written: run these tests unprivileged");
  }
}

}  // namespace

E2E_TEST(refused_writes_nonroot, read_only_settings_file_is_reported_with_its_path) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=300"});
  MakeReadOnly(sandbox.SettingsPath());
  Process program(sandbox.Program(), "");
  std::string report = ReadErrorReport(program);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK(report.starts_with("Exception EIniFileException in module pictrim.exe at "));
  CHECK(report.ends_with(".\r\nUnable to write to " + sandbox.SettingsPath() + ".\r\n"));
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "300");
  CHECK(FolderExists(sandbox.Path("pictrim_Images")));  // the folder comes before the write
}
