/*
 * Helpers that drive and inspect the program under test from outside: they read and write its INI
 * settings file, find and answer its size prompt and message boxes, change Unix file modes under
 * Wine, and read or change registry keys, the clipboard and BMP files. Pictures are held as
 * top-down rows of B, G, R bytes with no row padding. ReadBmp and ClipboardPicture strip the
 * 4-byte row padding to reach that form, and WriteBmp and WritePalettedBmp add it back. The
 * clipboard readers open through OpenForReading and close the clipboard before they return.
 * Problems are reported through Fail with the file and line.
 */
#include "driver.h"

#include <algorithm>
#include <cstring>

namespace e2e {

namespace {

// Takes the prompt's first child of class Edit, which is the size field that the prompt helpers
// below read and write.
HWND PromptEdit(HWND prompt) {
  HWND edit = FindWindowExA(prompt, nullptr, "Edit", nullptr);
  if (!edit) Fail(__FILE__, __LINE__, "the size prompt has no edit field");
  return edit;
}

// A never-shown popup that can own the clipboard: EmptyClipboard gives ownership to the window
// that opened it, and with a null owner SetClipboardData would fail.
HWND HiddenWindow() {
  HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (!window) Fail(__FILE__, __LINE__, "cannot create a window");
  return window;
}

// Opens the clipboard for reading, retrying while another process holds it.
void OpenForReading() {
  // Tries up to 101 times, 20 ms apart (about 2 s), before giving up.
  for (int attempt = 0; !OpenClipboard(nullptr); ++attempt) {
    if (attempt == 100) Fail(__FILE__, __LINE__, "cannot open the clipboard");
    Sleep(20);
  }
}

// These are the formats the system can synthesise from a placed CF_BITMAP or CF_TEXT, and it lists
// them after the formats that were placed.
bool IsDerivedFormat(UINT format) {
  return format == CF_DIB || format == CF_DIBV5 || format == CF_UNICODETEXT ||
         format == CF_OEMTEXT || format == CF_LOCALE;
}

}  // namespace

// --- Settings file ---------------------------------------------------------------------------

void WriteSettings(const Sandbox& sandbox, const std::vector<std::string>& lines) {
  // The whole file is replaced by one [Settings] section whose lines are written as given, each
  // ending in CR LF.
  std::string text = "[Settings]\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  WriteFileBytes(sandbox.SettingsPath(), text);
}

std::optional<std::string> SettingsValue(const Sandbox& sandbox, const std::string& key) {
  // A missing key gives nullopt, kept apart from a present but empty value; the tests show this
  // with value_or("(missing)").
  auto values = ReadIniSection(sandbox.SettingsPath(), "Settings");
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// --- Windows of the program ------------------------------------------------------------------

HWND WaitForPrompt(const Process& program) {
  return WaitForWindow(program.Id(), "Image size", "#32770");
}

std::string PromptText(HWND prompt) {
  char buffer[4096];
  // n is the number of characters copied; zero or a negative result gives an empty string.
  LRESULT n = Ask(PromptEdit(prompt), WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::pair<DWORD, DWORD> PromptSelection(HWND prompt) {
  // EM_GETSEL packs the selection start into the low word and the end into the high word.
  LRESULT selection = Ask(PromptEdit(prompt), EM_GETSEL);
  return {LOWORD(selection), HIWORD(selection)};
}

void TypeIntoPrompt(HWND prompt, const std::string& text) {
  HWND edit = PromptEdit(prompt);
  // Each byte is sent as WM_CHAR with a repeat count of 1; the unsigned char cast keeps bytes
  // above 127 from sign-extending into the WPARAM.
  for (char c : text) Ask(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
}

void AnswerPrompt(HWND prompt, const std::string& answer) {
  // WM_SETTEXT replaces the whole field before OK is pressed, so earlier text or selection does
  // not matter.
  Ask(PromptEdit(prompt), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.c_str()));
  PressButton(prompt, IDOK);
}

std::string ReadAndCloseMessage(const Process& program, const char* caption) {
  HWND box = WaitForWindow(program.Id(), caption, "#32770");
  std::string text = MessageBoxText(box);
  PressButton(box, IDOK);
  return text;
}

std::string ReadErrorReport(const Process& program) {
  return ReadAndCloseMessage(program, "Application Error");
}

// Doubled centres are compared so no halving is needed: sums within 2 mean centres within 1 pixel.
// The work area (screen minus taskbar) is the reference, not the full screen.
bool IsCentredOnScreen(HWND window) {
  RECT box, work;
  GetWindowRect(window, &box);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  return std::abs((box.left + box.right) - (work.left + work.right)) <= 2 &&
         std::abs((box.top + box.bottom) - (work.top + work.bottom)) <= 2;
}

// Any window of the process, whatever its title, ends the wait with false. True comes only once
// the process has ended with no window seen. If it runs past timeoutMs, Fail is called.
bool EndsWithoutWindow(const Process& program, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (FindProcessWindow(program.Id(), nullptr)) return false;
    if (!program.Running()) return true;
    if (GetTickCount() - start > timeoutMs) Fail(__FILE__, __LINE__, "the program did not end in time");
    Sleep(10);
  }
}

// --- Files under Wine ------------------------------------------------------------------------

void ChangeUnixMode(const std::string& path, const char* mode) {
  using UnixFileName = char*(CDECL*)(const WCHAR*);
  // Looked up at run time because only Wine's kernel32 exports it; on Windows the lookup gives
  // null.
  auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixFileName) Fail(__FILE__, __LINE__, "not running under Wine");
  std::vector<WCHAR> wide(path.size() + 1);
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  // The Unix name comes back in a process-heap buffer that is freed once it is copied into the
  // command line.
  char* unixPath = unixFileName(wide.data());
  if (!unixPath) Fail(__FILE__, __LINE__, "no Unix name for " + path);
  // The path is quoted because Unix names may contain spaces.
  std::string commandLine = std::string("/bin/chmod ") + mode + " \"" + unixPath + "\"";
  HeapFree(GetProcessHeap(), 0, unixPath);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The chmod binary is started through Wine's Z: drive, and the command line carries the mode and
  // the quoted Unix path.
  if (!CreateProcessA("Z:\\bin\\chmod", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    Fail(__FILE__, __LINE__, "cannot run " + commandLine);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The handle of a Unix process does not wait for it: wait for the owner's write bit instead,
  // which Wine shows as the read-only attribute.
  bool readOnly = !((mode[0] - '0') & 2);
  if (!WaitUntil([&] {
        DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               bool(attributes & FILE_ATTRIBUTE_READONLY) == readOnly;
      }))
    Fail(__FILE__, __LINE__, "chmod " + std::string(mode) + " did not take effect on " + path);
}

// --- Registry ----------------------------------------------------------------------------------

bool RegistryKeyExists(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::optional<std::string> RegistryDefaultValue(HKEY root, const std::string& path, DWORD* size) {
  // The empty value name addresses the key's default value.
  return RegistryStringValue(root, path, "", size);
}

std::optional<std::string> RegistryStringValue(HKEY root, const std::string& path,
                                               const char* name, DWORD* size) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char buffer[4096];
  DWORD type = 0, n = sizeof buffer;
  LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &n);
  RegCloseKey(key);
  // Only REG_SZ values count; other types give nullopt, as does a missing key or value.
  if (result != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  if (size) *size = n;
  // n counts the stored bytes, with any terminator; strnlen cuts at the first null inside them.
  return std::string(buffer, strnlen(buffer, n));
}

void SetRegistryDefaultValue(HKEY root, const std::string& path, const std::string& value) {
  HKEY key;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    Fail(__FILE__, __LINE__, "cannot create " + path);
  // The size includes the terminating null.
  RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// Subkeys are deleted first, because RegDeleteKey does not remove a key that still has children.
// Index 0 is enumerated each time because each deletion shifts the rest down, and length is reset
// because each call overwrites it.
void DeleteRegistryTree(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  char name[256];
  DWORD length = sizeof name;
  while (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    DeleteRegistryTree(key, name);
    length = sizeof name;
  }
  RegCloseKey(key);
  // The key is deleted by name relative to root after its handle is closed.
  RegDeleteKeyA(root, path.c_str());
}

// --- Clipboard ---------------------------------------------------------------------------------

std::vector<UINT> ClipboardFormats() {
  OpenForReading();
  std::vector<UINT> formats;
  for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format))
    formats.push_back(format);
  CloseClipboard();
  return formats;
}

std::vector<UINT> PlacedClipboardFormats() {
  std::vector<UINT> all = ClipboardFormats();
  // The placed formats are those before the first derived one; a placed format after a derived one
  // breaks that split, so it fails instead.
  auto firstDerived = std::find_if(all.begin(), all.end(), IsDerivedFormat);
  if (std::any_of(firstDerived, all.end(), [](UINT f) { return !IsDerivedFormat(f); }))
    Fail(__FILE__, __LINE__, "a placed format follows a derived one");
  return std::vector<UINT>(all.begin(), firstDerived);
}

std::vector<uint8_t> ClipboardBytes(UINT format) {
  OpenForReading();
  std::vector<uint8_t> bytes;
  // A format that is absent, or a block that cannot be locked, gives an empty vector.
  if (HANDLE data = GetClipboardData(format)) {
    if (const void* p = GlobalLock(data)) {
      // GlobalSize can exceed the size that was asked for, so the bytes may carry trailing
      // padding.
      bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + GlobalSize(data));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return bytes;
}

std::string ClipboardText() {
  // strnlen stops at the text's null, which also drops any padding that GlobalSize let through.
  std::vector<uint8_t> bytes = ClipboardBytes(CF_TEXT);
  return std::string(reinterpret_cast<const char*>(bytes.data()),
                     strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void PutClipboardText(const std::string& text) {
  HWND owner = HiddenWindow();
  if (!OpenClipboard(owner)) Fail(__FILE__, __LINE__, "cannot open the clipboard");
  EmptyClipboard();
  // The size is one more than the text, so the terminating null is copied too.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  // After SetClipboardData the block belongs to the system, so it is not freed here.
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
  DestroyWindow(owner);
}

// While the holder lives, the clipboard stays open on its hidden window, so OpenClipboard calls
// from other windows fail until the destructor closes it.
ClipboardHolder::ClipboardHolder() : owner_(HiddenWindow()) {
  if (!OpenClipboard(owner_)) Fail(__FILE__, __LINE__, "cannot open the clipboard");
}

ClipboardHolder::~ClipboardHolder() {
  CloseClipboard();
  DestroyWindow(owner_);
}

// --- Pictures ----------------------------------------------------------------------------------

uint32_t Picture::Pixel(int32_t x, int32_t y) const {
  // Each pixel takes 3 bytes in row order: with width 80, pixel (2, 1) starts at (80 + 2) * 3 =
  // 246. The result is 0xRRGGBB.
  const uint8_t* p = bgr.data() + (static_cast<size_t>(y) * width + x) * 3;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

Picture SolidPicture(int32_t width, int32_t height, uint32_t rgb) {
  Picture picture{width, height, {}};
  picture.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < picture.bgr.size(); i += 3) {
    // 0xRRGGBB is stored as B, G, R: the low byte first.
    picture.bgr[i] = static_cast<uint8_t>(rgb);
    picture.bgr[i + 1] = static_cast<uint8_t>(rgb >> 8);
    picture.bgr[i + 2] = static_cast<uint8_t>(rgb >> 16);
  }
  return picture;
}

std::optional<Picture> ClipboardPicture() {
  OpenForReading();
  std::optional<Picture> result;
  // GetClipboardData can hand back a CF_BITMAP that the system synthesises from a placed DIB.
  if (HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP))) {
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    Picture picture{info.bmWidth, info.bmHeight, {}};
    // DIB rows are padded to 4 bytes: width 5 needs 15 bytes, and (15 + 3) & ~3 gives 16.
    size_t stride = (static_cast<size_t>(picture.width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> rows(stride * picture.height);
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = picture.width;
    // A negative height asks GetDIBits for top-down rows, matching Picture's row order.
    header.bmiHeader.biHeight = -picture.height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 24;
    header.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(picture.height), rows.data(), &header,
                          DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Unless every line was copied, the result stays nullopt.
    if (lines == picture.height) {
      // Only width * 3 bytes of each row are kept, dropping the padding.
      for (int32_t y = 0; y < picture.height; ++y)
        picture.bgr.insert(picture.bgr.end(), rows.begin() + stride * y,
                           rows.begin() + stride * y + picture.width * 3);
      result = std::move(picture);
    }
  }
  CloseClipboard();
  return result;
}

void WriteBmp(const std::string& path, const Picture& picture) {
  // Same 4-byte row padding as in ClipboardPicture; the pixels start after the 14-byte file header
  // and the 40-byte info header, hence 54.
  const uint32_t stride = (static_cast<uint32_t>(picture.width) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * static_cast<uint32_t>(picture.height);
  std::vector<uint8_t> file(54 + imageSize, 0);
  auto put32 = [&file](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  auto put16 = [&file](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
  file[0] = 'B';
  file[1] = 'M';
  // Offset 2 holds the total file size, 10 the offset of the pixels, and 14 the info header size.
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(picture.width));
  put32(22, static_cast<uint32_t>(picture.height));  // bottom-up
  // One plane, 24 bits per pixel; compression at offset 30 stays 0 from the zero-filled vector.
  put16(26, 1);
  put16(28, 24);
  put32(34, imageSize);
  // Picture row y goes to file row height - 1 - y, because the file stores rows bottom-up. The
  // padding bytes stay zero.
  for (int32_t y = 0; y < picture.height; ++y)
    std::memcpy(&file[54 + stride * (picture.height - 1 - y)],
                &picture.bgr[static_cast<size_t>(y) * picture.width * 3],
                static_cast<size_t>(picture.width) * 3);
  WriteFileBytes(path, file);
}

// The palette is built in order of first appearance while scanning bottom-up, and a 257th distinct
// colour fails. Each row of indices is padded to 4 bytes; every row then starts aligned, so
// indices.size() % 4 pads only the current row.
void WritePalettedBmp(const std::string& path, const Picture& picture) {
  std::vector<uint32_t> colors;
  std::vector<uint8_t> indices;
  for (int32_t y = picture.height - 1; y >= 0; --y) {  // bottom-up
    for (int32_t x = 0; x < picture.width; ++x) {
      uint32_t rgb = picture.Pixel(x, y);
      auto it = std::find(colors.begin(), colors.end(), rgb);
      if (it == colors.end()) {
        if (colors.size() == 256) Fail(__FILE__, __LINE__, "more than 256 colours");
        it = colors.insert(colors.end(), rgb);
      }
      indices.push_back(static_cast<uint8_t>(it - colors.begin()));
    }
    while (indices.size() % 4) indices.push_back(0);
  }
  // The pixels follow the headers and 4 bytes per palette entry.
  const uint32_t offset = 54 + 4 * static_cast<uint32_t>(colors.size());
  std::vector<uint8_t> file(offset, 0);
  auto put32 = [&file](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  auto put16 = [&file](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, offset + static_cast<uint32_t>(indices.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(picture.width));
  put32(22, static_cast<uint32_t>(picture.height));
  put16(26, 1);
  put16(28, 8);
  put32(34, static_cast<uint32_t>(indices.size()));
  // Offset 46 records how many palette entries are used, so a reader does not assume all 256.
  put32(46, static_cast<uint32_t>(colors.size()));
  for (size_t i = 0; i < colors.size(); ++i) put32(54 + 4 * i, colors[i]);  // B, G, R, 0
  file.insert(file.end(), indices.begin(), indices.end());
  WriteFileBytes(path, file);
}

// Only uncompressed 24-bit files are accepted: bits at offset 28 must be 24 and compression at 30
// must be 0.
Picture ReadBmp(const std::string& path) {
  std::vector<uint8_t> file = ReadFileBytes(path);
  auto get32 = [&file](size_t at) {
    int32_t v;
    std::memcpy(&v, &file[at], 4);
    return v;
  };
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') Fail(__FILE__, __LINE__, path + " is no BMP");
  uint16_t bits;
  std::memcpy(&bits, &file[28], 2);
  if (bits != 24 || get32(30) != 0) Fail(__FILE__, __LINE__, path + " is no plain 24-bit BMP");
  // A negative height marks top-down rows; the picture keeps the absolute value.
  Picture picture{get32(18), std::abs(get32(22)), {}};
  bool bottomUp = get32(22) > 0;
  size_t stride = (static_cast<size_t>(picture.width) * 3 + 3) & ~size_t{3};
  size_t offset = static_cast<size_t>(get32(10));
  // Fails when the file is shorter than the header offset plus every padded row.
  if (file.size() < offset + stride * picture.height) Fail(__FILE__, __LINE__, path + " is short");
  for (int32_t y = 0; y < picture.height; ++y) {
    // File rows are read in the picture's top-down order, counting back from the last row when the
    // file is bottom-up.
    size_t row = offset + stride * (bottomUp ? picture.height - 1 - y : y);
    picture.bgr.insert(picture.bgr.end(), file.begin() + row, file.begin() + row + picture.width * 3);
  }
  return picture;
}

}  // namespace e2e
