// Pictures, folders and the program named in scripts that the system's code page cannot write:
// found, copied, published and reported under their real names. The driver is an ordinary
// program of the system's code page, as Explorer and the other programs that paste are.
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "driver.h"

using namespace e2e;

namespace {

// Chinese characters and an emoji (outside the Basic Multilingual Plane): no Western code page
// has them.
const std::wstring kForeignName = L"\u7167\u7247\U0001F338.bmp";
const std::wstring kForeignFolder = L"\u51FA\u529B\\";
const std::wstring kLatinName = L"caf\u00E9.bmp";

// Writes a small picture under a name that the driver's own 8-bit calls could not write.
void WritePicture(const Sandbox& sandbox, const std::wstring& name) {
  WriteBmp(sandbox.Path("picture.tmp"), SolidPicture(40, 30, 0x3366CC));
  const std::wstring from = WideText(sandbox.Path("picture.tmp"));
  const std::wstring to = WideText(sandbox.Folder()) + name;
  CHECK(MoveFileW(from.c_str(), to.c_str()));
}

bool WideFileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// The text in the driver's code page (the system's), nothing when it has no exact form there.
std::optional<std::string> InSystemCodePage(const std::wstring& text) {
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                      narrow.data(), n, nullptr, &usedDefault);
  if (usedDefault) return std::nullopt;
  return narrow;
}

// The same with "?" for the characters that it lacks.
std::string NearestInSystemCodePage(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                      narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// The files of the clipboard's CF_HDROP as a program that pastes them reads them.
std::vector<std::wstring> DroppedFiles() {
  for (int attempt = 0; !OpenClipboard(nullptr); ++attempt) {
    if (attempt == 100) Fail(__FILE__, __LINE__, "cannot open the clipboard");
    Sleep(20);
  }
  std::vector<std::wstring> files;
  if (HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring file(DragQueryFileW(drop, i, nullptr, 0), L'\0');
      DragQueryFileW(drop, i, file.data(), static_cast<UINT>(file.size() + 1));
      files.push_back(file);
    }
  }
  CloseClipboard();
  return files;
}

uint32_t DropWide(const std::vector<uint8_t>& drop) {
  uint32_t wide = 0xFFFFFFFF;
  if (drop.size() >= 20) std::memcpy(&wide, drop.data() + 16, 4);
  return wide;
}

std::wstring ClipboardUnicodeText() {
  std::vector<uint8_t> bytes = ClipboardBytes(CF_UNICODETEXT);
  std::wstring text(bytes.size() / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text.substr(0, text.find(L'\0'));
}

std::wstring WideMessageBoxText(HWND box) {
  wchar_t buffer[4096];
  LRESULT n = SendMessageW(GetDlgItem(box, 0xFFFF), WM_GETTEXT, 4096,
                           reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

}  // namespace

E2E_TEST(script_names, picture_in_another_script_is_copied_and_published_as_wide_paths) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  WritePicture(sandbox, kForeignName);
  const std::wstring folder = WideText(sandbox.Folder());
  Process program(WideText(sandbox.Program()), Quoted(folder + kForeignName));
  AnswerPrompt(WaitForPrompt(program), "20");
  CHECK_EQ(program.WaitForExit(), 0u);

  const std::wstring copy = folder + L"out\\" + kForeignName;
  CHECK(WideFileExists(copy));
  std::vector<uint8_t> drop = ClipboardBytes(CF_HDROP);
  CHECK_EQ(DropWide(drop), 1u);
  CHECK(DroppedFiles() == std::vector<std::wstring>{copy});
  // The exact path as Unicode text; CF_TEXT as near as the system's code page comes.
  CHECK_EQ(Utf8Text(ClipboardUnicodeText()), Utf8Text(copy));
  CHECK(!InSystemCodePage(copy).has_value());
  CHECK_EQ(ClipboardText(), NearestInSystemCodePage(copy));
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_TEXT}));
}

E2E_TEST(script_names, name_of_the_system_code_page_keeps_its_8_bit_file_list) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  WritePicture(sandbox, kLatinName);
  const std::wstring folder = WideText(sandbox.Folder());
  const std::wstring copy = folder + L"out\\" + kLatinName;
  std::optional<std::string> copyBytes = InSystemCodePage(copy);
  if (!copyBytes) Skip("the system's code page has no e with an acute accent");
  Process program(WideText(sandbox.Program()), Quoted(folder + kLatinName));
  AnswerPrompt(WaitForPrompt(program), "20");
  CHECK_EQ(program.WaitForExit(), 0u);

  CHECK(WideFileExists(copy));
  std::vector<uint8_t> drop = ClipboardBytes(CF_HDROP);
  CHECK_EQ(drop.size(), copyBytes->size() + 22);
  CHECK_EQ(DropWide(drop), 0u);
  CHECK_EQ(std::string(drop.begin() + 20, drop.end() - 2), *copyBytes);
  CHECK(DroppedFiles() == std::vector<std::wstring>{copy});
  CHECK_EQ(ClipboardText(), *copyBytes);
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_TEXT}));
  CHECK_EQ(Utf8Text(ClipboardUnicodeText()), Utf8Text(copy));  // the system's own conversion
}

// Two pictures at once, one of them named in another script: the file list is a wide one. The
// copy that fails is reported under its real name.
E2E_TEST(script_names, failure_report_and_file_list_keep_the_real_names) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  WritePicture(sandbox, kForeignName);
  WriteBmp(sandbox.Path("plain.bmp"), SolidPicture(10, 10, 0xFFFFFF));
  const std::wstring folder = WideText(sandbox.Folder());
  const std::wstring missing = folder + L"\u7F3A\u5931.jpg";
  Process program(WideText(sandbox.Program()), Quoted(folder + kForeignName) + L" " +
                                                   Quoted(folder + L"plain.bmp") + L" " +
                                                   Quoted(missing));
  AnswerPrompt(WaitForPrompt(program), "8");
  HWND box = WaitForWindow(program.Id(), "pictrim", "#32770");
  const std::wstring text = WideMessageBoxText(box);
  PressButton(box, IDOK);
  CHECK_EQ(program.WaitForExit(), 0u);
  CHECK(Contains(text, L"\r\n" + missing + L": EFOpenError: Cannot open file \"" + missing + L"\"."));
  CHECK(DroppedFiles() == (std::vector<std::wstring>{folder + L"out\\" + kForeignName,
                                                    folder + L"out\\plain.bmp"}));
  CHECK_EQ(DropWide(ClipboardBytes(CF_HDROP)), 1u);
  CHECK_EQ(Utf8Text(ClipboardUnicodeText()),
           Utf8Text(folder + L"out\\" + kForeignName + L"\r\n" + folder + L"out\\plain.bmp"));
}

E2E_TEST(script_names, error_report_names_the_picture_as_it_is_named) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  const std::wstring missing = WideText(sandbox.Folder()) + L"\u7F3A\u5931.jpg";
  Process program(WideText(sandbox.Program()), Quoted(missing));
  AnswerPrompt(WaitForPrompt(program), "8");
  HWND box = WaitForWindow(program.Id(), "Application Error", "#32770");
  const std::wstring text = WideMessageBoxText(box);
  PressButton(box, IDOK);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK(Contains(text, L"Cannot open file \"" + missing + L"\"."));
}

// The settings file is UTF-8 text for this program: an image folder named in another script is
// found (made), and a job's rewrite of "Image size" keeps it.
E2E_TEST(script_names, image_folder_in_another_script_from_the_settings_file) {
  Sandbox sandbox;
  const std::wstring folder = WideText(sandbox.Folder()) + kForeignFolder;
  const std::string folderLine = "Default folder=" + Utf8Text(folder);
  WriteSettings(sandbox, {folderLine, "Image size=250"});
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(30, 20, 0x808080));
  Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
  AnswerPrompt(WaitForPrompt(program), "12");
  CHECK_EQ(program.WaitForExit(), 0u);

  CHECK(WideFileExists(folder + L"photo.bmp"));
  CHECK(DroppedFiles() == std::vector<std::wstring>{folder + L"photo.bmp"});
  std::vector<uint8_t> bytes = ReadFileBytes(sandbox.SettingsPath());
  const std::string settings(bytes.begin(), bytes.end());
  CHECK(settings.find(folderLine + "\r\n") != std::string::npos);
  CHECK(settings.find("Image size=12") != std::string::npos);
}

// The title lower-cases letters beyond ASCII too, which in the program's UTF-8 take two bytes.
E2E_TEST(script_names, title_of_a_program_named_with_accented_capitals) {
  std::optional<std::string> programName = InSystemCodePage(L"PICTRIM-\u00DCBER.EXE");
  std::optional<std::string> title = InSystemCodePage(L"Pictrim-\u00FCber");
  if (!programName || !title) Skip("the system's code page has no u with a diaeresis");
  Sandbox sandbox(programName->c_str());
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(10, 10, 0xFFFFFF));
  Process program(sandbox.Program(), sandbox.Path("photo.bmp"));
  AnswerPrompt(WaitForPrompt(program), "ten");
  CHECK_EQ(ReadAndCloseMessage(program, title->c_str()), "'ten' is not a valid integer value");
  CHECK_EQ(program.WaitForExit(), 0u);
}
