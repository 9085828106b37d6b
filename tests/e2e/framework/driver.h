// What a user of the front end does and sees, for the end-to-end tests: the settings file, the
// size prompt, message boxes, the registry, the clipboard and BMP pictures. Builds on the window
// helpers of e2e_window.h (Ask, KeyHeld, ReadIniSection...).
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "e2e_window.h"

namespace e2e {

// --- Settings file ---------------------------------------------------------------------------
// Writes "[Settings]" and the given "key=value" lines (CR LF ends each).
void WriteSettings(const Sandbox& sandbox, const std::vector<std::string>& lines);
// One key of section "Settings"; nothing when it is missing.
std::optional<std::string> SettingsValue(const Sandbox& sandbox, const std::string& key);

// --- Windows of the program ------------------------------------------------------------------
// The size prompt of the process.
HWND WaitForPrompt(const Process& program);
// The text of the prompt's edit field, its selection and the limit on its length.
std::string PromptText(HWND prompt);
std::pair<DWORD, DWORD> PromptSelection(HWND prompt);
// Types text into the prompt's edit field, one character message at a time, as keys would.
void TypeIntoPrompt(HWND prompt, const std::string& text);
// Replaces the edit field's text and presses OK.
void AnswerPrompt(HWND prompt, const std::string& answer);
// Waits for a message box with this caption, returns its text and presses OK.
std::string ReadAndCloseMessage(const Process& program, const char* caption);
// The message box of the last-chance error report, read and closed.
std::string ReadErrorReport(const Process& program);
// True when the window's centre is the centre of the screen's work area (within a pixel).
bool IsCentredOnScreen(HWND window);
// True when the process ends without ever showing a window, false as soon as it shows one; fails
// the test when it does neither within timeoutMs.
bool EndsWithoutWindow(const Process& program, DWORD timeoutMs = 20000);

// --- Files under Wine ------------------------------------------------------------------------
// Sets the Unix permission bits of a file or folder (chmod with three octal digits, e.g. "555"): a
// read-only attribute on a folder does not stop writes into it. Wine only.
void ChangeUnixMode(const std::string& path, const char* mode);

// --- Registry ----------------------------------------------------------------------------------
bool RegistryKeyExists(HKEY root, const std::string& path);
// The key's default value when it is a REG_SZ; its stored size (zero included) in size.
std::optional<std::string> RegistryDefaultValue(HKEY root, const std::string& path,
                                                DWORD* size = nullptr);
// A named REG_SZ value of the key.
std::optional<std::string> RegistryStringValue(HKEY root, const std::string& path,
                                               const char* name, DWORD* size = nullptr);
void SetRegistryDefaultValue(HKEY root, const std::string& path, const std::string& value);
void DeleteRegistryTree(HKEY root, const std::string& path);

// --- Clipboard ---------------------------------------------------------------------------------
// Every format on the clipboard in the order EnumClipboardFormats gives (placed ones first).
std::vector<UINT> ClipboardFormats();
// The formats placed by a program: the list without those the system derives on its own.
std::vector<UINT> PlacedClipboardFormats();
std::vector<uint8_t> ClipboardBytes(UINT format);  // a global-memory format's whole block
std::string ClipboardText();
// Puts one text as the only content, with the driver's own window as owner.
void PutClipboardText(const std::string& text);
// Holds the clipboard open while it lives.
class ClipboardHolder {
 public:
  ClipboardHolder();
  ~ClipboardHolder();
  ClipboardHolder(const ClipboardHolder&) = delete;
  ClipboardHolder& operator=(const ClipboardHolder&) = delete;

 private:
  HWND owner_;
};

// --- Pictures ----------------------------------------------------------------------------------
// A picture as rows of blue, green, red bytes, top row first.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgr;
  uint32_t Pixel(int32_t x, int32_t y) const;  // 0xRRGGBB
};
// The CF_BITMAP of the clipboard, read through GetDIBits at 24 bits.
std::optional<Picture> ClipboardPicture();
// A 24-bit BMP file of the picture; ReadBmp reads one back (24-bit, uncompressed).
void WriteBmp(const std::string& path, const Picture& picture);
// An 8-bit BMP file with a colour table of the picture's colours (at most 256).
void WritePalettedBmp(const std::string& path, const Picture& picture);
Picture ReadBmp(const std::string& path);
// A width x height picture in one colour (0xRRGGBB).
Picture SolidPicture(int32_t width, int32_t height, uint32_t rgb);

}  // namespace e2e
