// Smoke test of the Windows package, run by scripts/test in the unzipped folder (environment
// variable PICTRIM_PACKAGE_DIR): the first start opens the settings, where an image folder is
// chosen; a start with Shift held adds the Explorer verb; one sizing job makes its copy; the
// settings file lives beside the program; a HEIC photo is read through the package's libheif.dll
// (the photo from the test data, environment variable PICTRIM_TEST_DATA); the package tells one
// version, holds Pictrim's licence and its programs carry the icon. Usage:
// package_smoke.exe package
#include "driver.h"
#include "program_files.h"

using namespace e2e;

namespace {

const char kVerb[] = "*\\shell\\Scalora";
const char kCommand[] = "*\\shell\\Scalora\\command";

std::string PackageFolder() {
  char buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("PICTRIM_PACKAGE_DIR", buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) Fail(__FILE__, __LINE__, "PICTRIM_PACKAGE_DIR is not set");
  return WindowsPath(std::string(buffer, n)) + "\\";
}

}  // namespace

E2E_TEST(package, first_start_verb_and_a_copy) {
  const std::string folder = PackageFolder();
  const std::string program = folder + "pictrim.exe";
  const std::string settings = folder + "pictrim.dat";
  CHECK(FileExists(program));
  CHECK(!FileExists(settings));
  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);

  // The first start opens the settings: choose the image folder and close the window.
  const std::string copies = folder + "copies";
  CHECK(CreateDirectoryA(copies.c_str(), nullptr));
  {
    Process first(program, "");
    HWND form = WaitForWindow(first.Id(), "Pictrim Settings", "TForm1");
    PostMessageA(Control(form, "Button", "Destination folder"), BM_CLICK, 0, 0);
    HWND chooser = WaitForWindow(first.Id(), "Select Directory", "#32770");
    SendMessageTimeoutA(Control(chooser, "Edit"), WM_SETTEXT, 0,
                        reinterpret_cast<LPARAM>(copies.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
    PressButton(chooser, IDOK);
    WaitForClose(chooser);
    PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    CHECK_EQ(first.WaitForExit(), 0u);
  }
  std::map<std::string, std::string> saved = ReadIniSection(settings, "Settings");
  CHECK_EQ(saved["Default folder"], copies + "\\");

  // A start with Shift held adds the verb for this program.
  {
    KeyHeld shift(VK_SHIFT);
    Process toggle(program, "");
    CHECK_EQ(ReadAndCloseMessage(toggle, "pictrim"), "Added to context menu");
    CHECK_EQ(toggle.WaitForExit(), 0u);
  }
  CHECK_EQ(RegistryDefaultValue(HKEY_CLASSES_ROOT, kCommand).value_or("(none)"),
           "\"" + program + "\" \"%1\"");

  // One sizing job, as the verb starts it.
  WriteBmp(folder + "photo.bmp", SolidPicture(120, 60, 0x3366CC));
  {
    Process job(program, "\"" + folder + "photo.bmp\"");
    AnswerPrompt(WaitForPrompt(job), "60");
    CHECK_EQ(job.WaitForExit(), 0u);
  }
  Picture copy = ReadBmp(copies + "\\photo.bmp");
  CHECK(copy.width >= 60 && copy.width <= 70);  // fitted to 60, with the default plain frame
  CHECK(copy.height < copy.width);
  saved = ReadIniSection(settings, "Settings");
  CHECK_EQ(saved["Image size"], "60");

  // A HEIC photo, read by the DLLs beside the program.
  WriteFileBytes(folder + "phone.heic", ReadFileBytes(TestData("heif\\heif_photo.heic")));
  {
    Process job(program, "\"" + folder + "phone.heic\"");
    AnswerPrompt(WaitForPrompt(job), "40");
    CHECK_EQ(job.WaitForExit(), 0u);
  }
  const std::vector<uint8_t> jpeg = ReadFileBytes(copies + "\\phone.jpg");
  CHECK(jpeg.size() > 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8);

  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
}

E2E_TEST(package, one_version_the_licence_and_the_icon) {
  const std::string folder = PackageFolder();
  // The folder is named as the zip: pictrim-VERSION-win64, and a package for tests says so after it.
  std::string name = folder.substr(0, folder.size() - 1);
  name = name.substr(name.rfind('\\') + 1);
  const std::string forTests = "-win64-not-for-release";
  const std::string head = "pictrim-", tail = name.ends_with(forTests) ? forTests : "-win64";
  CHECK(name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail));
  const std::string version = name.substr(head.size(), name.size() - head.size() - tail.size());

  const std::string cli = folder + "pictrim-cli.exe";
  for (const std::string& program : {folder + "pictrim.exe", cli}) {
    CHECK_EQ(VersionValue(program, "ProductVersion"), version);
    CHECK_EQ(IconSizes(program), "16 24 32 48 256");
  }
  DWORD exitCode = 1;
  CHECK_EQ(ConsoleOutput(cli, "--version", exitCode), "pictrim-cli " + version + "\r\n");
  CHECK_EQ(exitCode, 0u);

  const std::vector<uint8_t> readme = ReadFileBytes(folder + "README.txt");
  CHECK(std::string(readme.begin(), readme.end()).find("\r\nVersion " + version + "\r\n") != std::string::npos);
  const std::vector<uint8_t> licence = ReadFileBytes(folder + "licences\\pictrim.txt");
  CHECK(std::string(licence.begin(), licence.end())
            .starts_with("MIT License\r\n\r\nCopyright (c) 2026 the Pictrim authors\r\n"));
}
