// The system's error texts, and conversions between the program's 8-bit texts, UTF-16 and the
// system's code page.
#include <windows.h>

#include <cstdlib>

#include "errors.h"
#include "win32_text.h"

namespace pictrim {

std::string SystemErrorText(DWORD error) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? std::string(buffer, n) : FormatText("System error %lu.", (unsigned long)error);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

namespace {

std::wstring ToWide(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// usedDefault, when given, tells whether a character had no exact form in the code page.
std::string FromWide(const std::wstring& text, UINT codePage, bool* usedDefault) {
  if (usedDefault) *usedDefault = false;
  if (text.empty()) return {};
  // UTF-8 has a form for every character and refuses the flags and the default character.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* defaultedOut = utf8 ? nullptr : &defaulted;
  const int length = static_cast<int>(text.size());
  int n = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(codePage, flags, text.data(), length, narrow.data(), n, nullptr,
                        defaultedOut);
  if (usedDefault) *usedDefault = n <= 0 || defaulted;
  return narrow;
}

// The system's ANSI code page as the system keeps it (Windows' UTF-8 option for the whole system
// shows here as 65001); the system locale's own page when the value cannot be read.
UINT ReadSystemCodePage() {
  char value[16] = {};
  DWORD size = sizeof value - 1;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
                   RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS) {
    char* end = nullptr;
    unsigned long page = std::strtoul(value, &end, 10);
    if (end != value && *end == '\0' && page > 0 && page < 65536 &&
        IsValidCodePage(static_cast<UINT>(page)))
      return static_cast<UINT>(page);
  }
  DWORD page = 0;
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&page), sizeof page / sizeof(WCHAR)) &&
      page != 0 && IsValidCodePage(page))
    return page;
  return GetACP();
}

}  // namespace

std::wstring WideText(const std::string& text) { return ToWide(text, CP_ACP); }

std::string NarrowText(const std::wstring& text) { return FromWide(text, CP_ACP, nullptr); }

UINT SystemCodePage() {
  static const UINT page = ReadSystemCodePage();
  return page;
}

std::optional<std::string> ExactTextInCodePage(const std::wstring& text, UINT codePage) {
  bool usedDefault = false;
  std::string narrow = FromWide(text, codePage, &usedDefault);
  if (usedDefault) return std::nullopt;
  return narrow;
}

std::string TextInCodePage(const std::wstring& text, UINT codePage) {
  return FromWide(text, codePage, nullptr);
}

}  // namespace pictrim
