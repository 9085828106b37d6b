// Publishing the copy on the clipboard: the file, the picture and the path, in one opening.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <optional>
#include <vector>

#include "clipboard_win32.h"
#include "errors.h"
#include "front_end.h"
#include "selection.h"
#include "win32_text.h"

namespace pictrim {

DropBlockAllocator AllocateDropBlock = GlobalAlloc;

namespace {

// A failure after the clipboard was opened: silent, it only stops the remaining steps.
struct ClipboardFailure {};

// The global block stays ours until the clipboard accepts it.
class GlobalBlock {
 public:
  explicit GlobalBlock(HGLOBAL block) : block_(block) {}
  ~GlobalBlock() {
    if (block_) GlobalFree(block_);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  HGLOBAL Get() const { return block_; }
  void HandOver(UINT format) {
    if (SetClipboardData(format, block_)) block_ = nullptr;
  }

 private:
  HGLOBAL block_;
};

// The copies' paths as other programs read them. A file list and CF_TEXT in 8-bit characters are
// read in the system's code page, whatever the program's own is; a path that has no exact form in
// it goes as UTF-16: the file list then is a wide one, and CF_UNICODETEXT joins CF_TEXT.
struct PathsForOthers {
  bool wide = false;                   // some path has no exact form in the system's code page
  std::vector<std::string> narrow;     // in the system's code page (when not wide)
  std::vector<std::wstring> unicode;
};

PathsForOthers ConvertPaths(const std::vector<std::string>& paths) {
  PathsForOthers result;
  const UINT page = SystemCodePage();
  for (const std::string& path : paths) {
    result.unicode.push_back(WideText(path));
    std::optional<std::string> narrow = ExactTextInCodePage(result.unicode.back(), page);
    if (!narrow) result.wide = true;
    result.narrow.push_back(narrow.value_or(std::string()));
  }
  return result;
}

// DROPFILES (20 bytes, pFiles = 20) followed by the file list: each path and a zero character,
// and one more zero character. In 8-bit characters (fWide = 0; for one path of L bytes, L + 22
// bytes in all), or in UTF-16 (fWide = 1) when a path needs it.
HGLOBAL MakeDropBlock(const PathsForOthers& paths) {
  std::string list;
  if (!paths.wide) {
    list = DropFileList(paths.narrow);
  } else {
    std::wstring wide;
    for (const std::wstring& path : paths.unicode) {
      wide += path;
      wide.push_back(L'\0');
    }
    wide.push_back(L'\0');
    list.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  }
  const SIZE_T size = sizeof(DROPFILES) + list.size();
  HGLOBAL block = AllocateDropBlock(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, size);
  if (!block) throw Exception("Could not allocate memory.");
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  if (!bytes) {
    GlobalFree(block);
    throw Exception("Could not allocate memory.");
  }
  static_assert(sizeof(DROPFILES) == 20);
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = paths.wide;
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, list.data(), list.size());
  GlobalUnlock(block);
  return block;
}

// The clipboard, opened for one publication with a hidden window of ours as its owner. Another
// program may hold it for a moment (a clipboard viewer reading what changed): the opening is
// tried again for up to about half a second before the publication is given up.
class OpenedClipboard {
 public:
  static constexpr DWORD kPatienceMs = 500;
  static constexpr DWORD kRetryMs = 15;

  OpenedClipboard() {
    owner_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    if (!owner_ || !Open(owner_)) {
      if (owner_) DestroyWindow(owner_);
      throw ClipboardFailure{};
    }
  }
  ~OpenedClipboard() {
    CloseClipboard();
    DestroyWindow(owner_);
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;

 private:
  static bool Open(HWND owner) {
    const DWORD start = GetTickCount();
    while (!OpenClipboard(owner)) {
      if (GetTickCount() - start >= kPatienceMs) return false;
      Sleep(kRetryMs);
    }
    return true;
  }

  HWND owner_;
};

// A device-dependent copy of the working bitmap.
HBITMAP MakeDeviceBitmap(const TBitmap& bitmap) {
  if (bitmap.Empty()) throw ClipboardFailure{};
  const LONG width = bitmap.Width(), height = bitmap.Height();
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};  // DIB rows: 4-aligned
  std::vector<uint8_t> rows(stride * static_cast<size_t>(height));
  for (LONG y = 0; y < height; ++y)
    std::memcpy(rows.data() + stride * static_cast<size_t>(y), bitmap.ScanLine(y), bitmap.Stride());

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, as the working bitmap
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;

  HDC screen = GetDC(nullptr);
  HBITMAP copy = screen ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  bool ok = copy && SetDIBits(screen, copy, 0, static_cast<UINT>(height), rows.data(), &info,
                              DIB_RGB_COLORS) == height;
  if (screen) ReleaseDC(nullptr, screen);
  if (!ok) {
    if (copy) DeleteObject(copy);
    throw ClipboardFailure{};
  }
  return copy;
}

HPALETTE MakePalette(const TPalette& palette) {
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + palette.size() * sizeof(PALETTEENTRY));
  auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<WORD>(palette.size());
  for (size_t i = 0; i < palette.size(); ++i)
    logical->palPalEntry[i] = PALETTEENTRY{palette[i].Red, palette[i].Green, palette[i].Blue, 0};
  HPALETTE copy = CreatePalette(logical);
  if (!copy) throw ClipboardFailure{};
  return copy;
}

// Hands a GDI object to the clipboard; a refused one is deleted again.
void PutObject(UINT format, HGDIOBJ object) {
  if (!SetClipboardData(format, object)) DeleteObject(object);
}

// The text and its terminating zero character as the format's block.
template <typename Char>
void PutText(UINT format, const std::basic_string<Char>& text) {
  const SIZE_T size = (text.size() + 1) * sizeof(Char);
  GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size));
  if (!block.Get()) throw ClipboardFailure{};
  void* bytes = GlobalLock(block.Get());
  if (!bytes) throw ClipboardFailure{};
  std::memcpy(bytes, text.c_str(), size);
  GlobalUnlock(block.Get());
  block.HandOver(format);
}

}  // namespace

void PublishToClipboard(const TBitmap& bitmap, const std::string& path) {
  PublishToClipboard(bitmap, std::vector<std::string>{path});
}

void PublishToClipboard(const TBitmap& bitmap, const std::vector<std::string>& paths) {
  const PathsForOthers forOthers = ConvertPaths(paths);
  GlobalBlock drop(MakeDropBlock(forOthers));
  try {
    OpenedClipboard clipboard;
    EmptyClipboard();  // once, before the first format: what was there before is gone
    drop.HandOver(CF_HDROP);
    PutObject(CF_BITMAP, MakeDeviceBitmap(bitmap));
    if (!bitmap.Palette.empty()) PutObject(CF_PALETTE, MakePalette(bitmap.Palette));
    // CF_TEXT as near as the system's code page comes (exact for a path that has its form
    // there); the exact paths as Unicode text where it does not.
    const std::wstring text = WideText(PathListText(paths));
    PutText(CF_TEXT, TextInCodePage(text, SystemCodePage()));
    if (forOthers.wide) PutText(CF_UNICODETEXT, text);
  } catch (const ClipboardFailure&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace pictrim
