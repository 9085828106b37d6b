// An integer edit with up/down buttons inside its right edge.
#pragma once

#include <windows.h>

#include <cstdint>

namespace pictrim {

class SpinEdit {
 public:
  SpinEdit() = default;
  SpinEdit(const SpinEdit&) = delete;
  SpinEdit& operator=(const SpinEdit&) = delete;

  // Creates the edit (with its buttons) as a child of parent; `bounds` is the whole control in the
  // parent's client pixels, `buttonWidth` the width of the buttons. Every change of the text reaches
  // the parent as EN_CHANGE with this id, also a change made by SetValue.
  HWND Create(HWND parent, int id, const RECT& bounds, int buttonWidth, HFONT font);

  HWND Handle() const { return edit_; }
  HWND Buttons() const { return buttons_; }

  // The text as an integer, or 0 when it is not one.
  int32_t Value() const;
  // Writes the number as decimal text. There are no limits.
  void SetValue(int32_t value);
  // Adds delta to the value (the up/down buttons and the Up/Down keys); stops at the ends of the
  // 32-bit range instead of wrapping round.
  void Step(int delta);

 private:
  static LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
  static bool IsAcceptedChar(WPARAM ch);

  HWND edit_ = nullptr;
  HWND buttons_ = nullptr;
  WNDPROC editProc_ = nullptr;
};

}  // namespace pictrim
