// Small Win32 helpers shared by the program's units.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace pictrim {

// The system's text for an error code, without the trailing line break.
std::string SystemErrorText(DWORD error);

// The program's 8-bit texts are in its own code page (UTF-8 where the system honours the
// manifest's request, the system's code page otherwise); these turn them to and from UTF-16.
std::wstring WideText(const std::string& text);
std::string NarrowText(const std::wstring& text);

// The code page in which other programs read 8-bit texts that this one hands them (a file list on
// the clipboard, CF_TEXT): the system's, which is not the program's own when the manifest made
// that UTF-8.
UINT SystemCodePage();
// The text in that code page; nothing when one of its characters has no exact form there.
std::optional<std::string> ExactTextInCodePage(const std::wstring& text, UINT codePage);
// The text in that code page, a character without a form there turned into the page's default
// character ("?").
std::string TextInCodePage(const std::wstring& text, UINT codePage);

}  // namespace pictrim
