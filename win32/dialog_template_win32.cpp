#include "dialog_template_win32.h"

#include <cstring>

namespace pictrim {

namespace {
constexpr size_t kItemCountIndex = 4;  // DLGTEMPLATE.cdit, in words
}

DialogTemplate::DialogTemplate(DWORD style, const char* caption, short width, short height,
                               WORD pointSize, const char* face) {
  Dword(style | DS_SETFONT);
  Dword(0);  // extended style
  Word(0);   // item count, raised by Add
  Word(0);   // x, y: the dialog centres itself (DS_CENTER) or is placed by its owner
  Word(0);
  Word(static_cast<WORD>(width));
  Word(static_cast<WORD>(height));
  Word(0);  // no menu
  Word(0);  // the standard dialog class
  Text(caption);
  Word(pointSize);
  Text(face);
}

void DialogTemplate::Add(ControlClass controlClass, WORD id, const char* text, DWORD style, short x,
                         short y, short width, short height) {
  Item(style, x, y, width, height, id);
  Word(0xFFFF);
  Word(static_cast<WORD>(controlClass));
  EndItem(text);
}

void DialogTemplate::Add(const char* className, WORD id, const char* text, DWORD style, short x,
                         short y, short width, short height) {
  Item(style, x, y, width, height, id);
  Text(className);
  EndItem(text);
}

// DLGITEMTEMPLATE up to its class.
void DialogTemplate::Item(DWORD style, short x, short y, short width, short height, WORD id) {
  AlignToDword();
  Dword(style | WS_CHILD | WS_VISIBLE);
  Dword(0);
  Word(static_cast<WORD>(x));
  Word(static_cast<WORD>(y));
  Word(static_cast<WORD>(width));
  Word(static_cast<WORD>(height));
  Word(id);
}

void DialogTemplate::EndItem(const char* text) {
  Text(text);
  Word(0);  // no creation data
  ++words_[kItemCountIndex];
}

void DialogTemplate::Dword(DWORD value) {
  Word(LOWORD(value));
  Word(HIWORD(value));
}

void DialogTemplate::Text(const char* text) {
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  size_t start = words_.size();
  words_.resize(start + static_cast<size_t>(length));
  std::vector<WCHAR> wide(static_cast<size_t>(length));
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  std::memcpy(&words_[start], wide.data(), wide.size() * sizeof(WCHAR));
}

void DialogTemplate::AlignToDword() {
  if (words_.size() % 2) Word(0);
}

}  // namespace pictrim
