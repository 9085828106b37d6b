// The integer edit: a subclassed edit control with a child window of two buttons at its right edge.
#include "spin_edit_win32.h"

// Wine's uxtheme.h lacks the C++ linkage guard that the Windows SDK's has.
extern "C" {
#include <uxtheme.h>
}
#include <vsstyle.h>
#include <windowsx.h>

#include <climits>
#include <string>

#include "parse_integer.h"
#include "window_class_win32.h"

namespace pictrim {

namespace {

constexpr char kButtonsClass[] = "TSpinButton";
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatMs = 400;  // a held button repeats after this pause...
constexpr UINT kRepeatMs = 100;       // ...and then at this rate

// The state of the two buttons: which one is held, and whether the pointer is still over it (a
// held button repeats only while it is).
struct ButtonsState {
  SpinEdit* owner;
  int held = 0;  // +1 up, -1 down, 0 none
  bool over = false;
};

ButtonsState* StateOf(HWND buttons) {
  return reinterpret_cast<ButtonsState*>(GetWindowLongPtrA(buttons, GWLP_USERDATA));
}

RECT HalfRect(HWND buttons, int direction) {
  RECT rect;
  GetClientRect(buttons, &rect);
  LONG middle = (rect.top + rect.bottom) / 2;
  if (direction > 0)
    rect.bottom = middle;
  else
    rect.top = middle;
  return rect;
}

void PaintButtons(HWND buttons, HDC dc, const ButtonsState& state) {
  HTHEME theme = IsAppThemed() ? OpenThemeData(buttons, L"Spin") : nullptr;
  for (int direction : {+1, -1}) {
    RECT rect = HalfRect(buttons, direction);
    bool pushed = state.held == direction && state.over;
    if (theme) {
      int part = direction > 0 ? SPNP_UP : SPNP_DOWN;
      int look = direction > 0 ? (pushed ? int{UPS_PRESSED} : int{UPS_NORMAL})
                               : (pushed ? int{DNS_PRESSED} : int{DNS_NORMAL});
      DrawThemeBackground(theme, dc, part, look, &rect, nullptr);
    } else {
      UINT look = (direction > 0 ? DFCS_SCROLLUP : DFCS_SCROLLDOWN) | (pushed ? DFCS_PUSHED : 0);
      DrawFrameControl(dc, &rect, DFC_SCROLL, look);
    }
  }
  if (theme) CloseThemeData(theme);
}

void Release(HWND buttons, ButtonsState& state) {
  if (!state.held) return;
  state.held = 0;
  KillTimer(buttons, kRepeatTimer);
  if (GetCapture() == buttons) ReleaseCapture();
  InvalidateRect(buttons, nullptr, FALSE);
}

LRESULT CALLBACK ButtonsProc(HWND buttons, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* state = new ButtonsState{static_cast<SpinEdit*>(create->lpCreateParams)};
    SetWindowLongPtrA(buttons, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  ButtonsState* state = StateOf(buttons);
  if (!state) return DefWindowProcA(buttons, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(buttons, &paint);
      PaintButtons(buttons, dc, *state);
      EndPaint(buttons, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT up = HalfRect(buttons, +1);
      state->held = PtInRect(&up, point) ? +1 : -1;
      state->over = true;
      SetCapture(buttons);
      HWND edit = state->owner->Handle();
      if (GetFocus() != edit) SetFocus(edit);
      SetTimer(buttons, kRepeatTimer, kFirstRepeatMs, nullptr);
      InvalidateRect(buttons, nullptr, FALSE);
      state->owner->Step(state->held);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (state->held) {
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT half = HalfRect(buttons, state->held);
        bool over = PtInRect(&half, point) != FALSE;
        if (over != state->over) {
          state->over = over;
          InvalidateRect(buttons, nullptr, FALSE);
        }
      }
      return 0;
    case WM_TIMER:
      if (wParam == kRepeatTimer && state->held) {
        SetTimer(buttons, kRepeatTimer, kRepeatMs, nullptr);
        if (state->over) state->owner->Step(state->held);
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
      Release(buttons, *state);
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != buttons) Release(buttons, *state);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrA(buttons, GWLP_USERDATA, 0);
      delete state;
      break;
  }
  return DefWindowProcA(buttons, message, wParam, lParam);
}

char DecimalSeparator() {
  char text[8] = ".";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text);
  return text[0];
}

}  // namespace

HWND SpinEdit::Create(HWND parent, int id, const RECT& bounds, int buttonWidth, HFONT font) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterControlClass(instance, kButtonsClass, ButtonsProc);
  edit_ = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | ES_AUTOHSCROLL,
                          bounds.left, bounds.top, bounds.right - bounds.left,
                          bounds.bottom - bounds.top, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (!edit_) return nullptr;
  SendMessageA(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // After the font: setting a font resets the margins. The text stops short of the buttons.
  SendMessageA(edit_, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, buttonWidth + 2));
  SetWindowLongPtrA(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  editProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));

  RECT client;
  GetClientRect(edit_, &client);
  buttons_ = CreateWindowExA(0, kButtonsClass, "", WS_CHILD | WS_VISIBLE,
                             client.right - buttonWidth, 0, buttonWidth, client.bottom, edit_,
                             nullptr, instance, this);
  return edit_;
}

int32_t SpinEdit::Value() const {
  int length = GetWindowTextLengthA(edit_);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(edit_, text.data(), length + 1)));
  return ParseInteger(text).value_or(0);
}

void SpinEdit::SetValue(int32_t value) { SetWindowTextA(edit_, std::to_string(value).c_str()); }

void SpinEdit::Step(int delta) {
  int64_t value = static_cast<int64_t>(Value()) + delta;
  if (value < INT32_MIN || value > INT32_MAX) return;
  SetValue(static_cast<int32_t>(value));
}

bool SpinEdit::IsAcceptedChar(WPARAM ch) {
  if (ch >= '0' && ch <= '9') return true;
  if (ch == '+' || ch == '-') return true;
  if (ch == static_cast<unsigned char>(DecimalSeparator())) return true;
  return ch < 32 && ch != '\r';  // control keys (Backspace, Ctrl+V...), but not Enter
}

LRESULT CALLBACK SpinEdit::EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<SpinEdit*>(GetWindowLongPtrA(edit, GWLP_USERDATA));
  switch (message) {
    case WM_CHAR:
      if (!IsAcceptedChar(wParam)) {
        MessageBeep(0);
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN) {
        self->Step(wParam == VK_UP ? +1 : -1);
        return 0;
      }
      break;
  }
  return CallWindowProcA(self->editProc_, edit, message, wParam, lParam);
}

}  // namespace pictrim
