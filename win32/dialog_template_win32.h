// An in-memory dialog template (DLGTEMPLATE), so that dialogs need no resource file.
#pragma once

#include <windows.h>

#include <vector>

namespace pictrim {

// The system's predefined control classes, by atom.
enum class ControlClass : WORD { Button = 0x80, Edit = 0x81, Static = 0x82, ListBox = 0x83, ComboBox = 0x85 };

class DialogTemplate {
 public:
  // Coordinates are dialog units of the given font (style gets DS_SETFONT).
  DialogTemplate(DWORD style, const char* caption, short width, short height, WORD pointSize,
                 const char* face);
  void Add(ControlClass controlClass, WORD id, const char* text, DWORD style, short x, short y,
           short width, short height);
  // A control of a registered window class, such as the common controls' PROGRESS_CLASSA.
  void Add(const char* className, WORD id, const char* text, DWORD style, short x, short y,
           short width, short height);
  LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(words_.data()); }

 private:
  void Word(WORD value) { words_.push_back(value); }
  void Dword(DWORD value);
  void Text(const char* text);
  void AlignToDword();
  void Item(DWORD style, short x, short y, short width, short height, WORD id);
  void EndItem(const char* text);

  std::vector<WORD> words_;
};

}  // namespace pictrim
