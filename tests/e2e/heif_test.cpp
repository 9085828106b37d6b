// HEIF pictures in the Windows program: libheif.dll and libde265.dll beside pictrim.exe are loaded
// when the first one is read; without them the job ends with a report that names the missing one.
#include "driver.h"

using namespace e2e;

namespace {

const char* const kHeifDlls[] = {"libheif.dll", "libde265.dll"};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The folder of the built program, where the build put the DLLs.
std::string BuiltFolder() {
  const std::string program = BuiltProgram();
  return program.substr(0, program.find_last_of("\\/") + 1);
}

void CopyBuiltFile(const std::string& name, const std::string& to) {
  if (!CopyFileA((BuiltFolder() + name).c_str(), to.c_str(), FALSE))
    Fail(__FILE__, __LINE__, "cannot copy " + BuiltFolder() + name + " to " + to);
}

// Width and height from the frame header of a baseline or progressive JPEG; {0, 0} when none.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xFF) break;
    const uint8_t marker = jpeg[i + 1];
    const size_t length = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
      return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
    i += 2 + length;
  }
  return {0, 0};
}

}  // namespace

E2E_TEST(heif, heic_photo_gives_a_jpeg_copy) {
  Sandbox sandbox;
  for (const char* dll : kHeifDlls) CopyBuiltFile(dll, sandbox.Path(dll));
  WriteSettings(sandbox, {"Add frame=0", "Default folder=" + sandbox.Path("out\\")});
  const std::vector<uint8_t> heic = ReadFileBytes(TestData("heif\\heif_photo.heic"));
  WriteFileBytes(sandbox.Path("IMG_0412.HEIC"), heic);

  Process program(sandbox.Program(), Quoted(sandbox.Path("IMG_0412.HEIC")));
  AnswerPrompt(WaitForPrompt(program), "32");
  CHECK_EQ(program.WaitForExit(), 0u);
  const std::vector<uint8_t> jpeg = ReadFileBytes(sandbox.Path("out\\IMG_0412.jpg"));
  CHECK(jpeg.size() > 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8);
  const std::pair<int, int> size = JpegSize(jpeg);  // the photo is 64 x 43
  CHECK_EQ(size.first, 32);
  CHECK_EQ(size.second, 22);
  CHECK_EQ(ClipboardText(), sandbox.Path("out\\IMG_0412.jpg"));
  CHECK(ReadFileBytes(sandbox.Path("IMG_0412.HEIC")) == heic);
}

// The DLLs are taken from the program's own folder only: copies in the current folder do not count.
E2E_TEST(heif, missing_dll_is_named_in_the_report) {
  struct Case {
    std::vector<const char*> beside;  // DLLs put beside the program
    bool dllsInCurrentFolder;
    const char* message;
  } cases[] = {
      {{}, false, "libheif.dll was not found beside the program"},
      {{"libheif.dll"}, false, "libde265.dll, which libheif.dll needs, was not found beside the program"},
      {{}, true, "libheif.dll was not found beside the program"},
      {{"libheif.dll"}, true, "libde265.dll, which libheif.dll needs, was not found beside the program"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    for (const char* dll : c.beside) CopyBuiltFile(dll, sandbox.Path(dll));
    CHECK(CreateDirectoryA(sandbox.Path("current").c_str(), nullptr));
    if (c.dllsInCurrentFolder)
      for (const char* dll : kHeifDlls) CopyBuiltFile(dll, sandbox.Path("current\\") + dll);
    WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
    WriteFileBytes(sandbox.Path("photo.heic"), ReadFileBytes(TestData("heif\\heif_photo.heic")));

    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(sandbox.Path("current").c_str());
    Process program(sandbox.Program(), Quoted(sandbox.Path("photo.heic")));
    SetCurrentDirectoryA(previous);
    AnswerPrompt(WaitForPrompt(program), "32");
    const std::string report = ReadErrorReport(program);
    CHECK_EQ(program.WaitForExit(), 1u);
    const std::string head = "Exception EInvalidGraphic in module pictrim.exe at ";
    CHECK_EQ(report.substr(0, head.size()), head);
    CHECK_EQ(report.substr(head.size() + 8),
             std::string(".\r\nCannot load HEIF image: ") + c.message + ".\r\n");
    CHECK(!FileExists(sandbox.Path("out\\photo.jpg")));
  }
}
