// Driving the windows of another process as a user would: reading controls, typing, clicking,
// holding keys; and reading the settings file the program left behind.
#pragma once

#include <windows.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "e2e.h"

namespace e2e {

// The text of a control of another process (WM_GETTEXT; GetWindowText does not ask other
// processes for it).
inline std::string ControlText(HWND control) {
  char buffer[4096];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG, 5000, &n))
    return std::string();
  return std::string(buffer, n);
}

// Answers a message without a pointer argument from a control of another process.
inline LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
  return static_cast<LRESULT>(result);
}

inline bool IsChecked(HWND box) { return Ask(box, BM_GETCHECK) == BST_CHECKED; }

// The direct child of parent with this class and, when given, this text; fails the test when none.
inline HWND Control(HWND parent, const char* className, const char* text = nullptr) {
  HWND child = FindWindowExA(parent, nullptr, className, text);
  if (!child)
    Fail(__FILE__, __LINE__,
         std::string("no control ") + className + " \"" + (text ? text : "") + "\"");
  return child;
}

// A control's rectangle in the client pixels of `window`.
inline RECT ClientRectOf(HWND control, HWND window) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The window that has the keyboard focus in the thread that owns `window`.
inline HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}

// Polls until condition() holds; false after timeoutMs.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs = 10000) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(20);
  }
  return true;
}

// Waits until the window is gone; fails the test after timeoutMs.
inline void WaitForClose(HWND window, DWORD timeoutMs = 10000) {
  if (!WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, timeoutMs))
    Fail(__FILE__, __LINE__, "the window \"" + WindowText(window) + "\" did not close");
}

// Typed characters, as the keyboard's WM_CHAR messages.
inline void PostChars(HWND window, const std::string& text) {
  for (char c : text) PostMessageA(window, WM_CHAR, static_cast<unsigned char>(c), 1);
}

inline void PostKey(HWND window, UINT key) {
  PostMessageA(window, WM_KEYDOWN, key, 1);
  PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

// A press (and, unless holding, the release) of a mouse button at a point of the window's client.
enum class Mouse { Left, Right, Middle };
inline void PostPress(HWND window, int x, int y, Mouse button = Mouse::Left) {
  UINT down = button == Mouse::Left ? WM_LBUTTONDOWN : button == Mouse::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  WPARAM held = button == Mouse::Left ? MK_LBUTTON : button == Mouse::Right ? MK_RBUTTON : MK_MBUTTON;
  PostMessageA(window, down, held, MAKELPARAM(x, y));
}
inline void PostRelease(HWND window, int x, int y, Mouse button = Mouse::Left) {
  UINT up = button == Mouse::Left ? WM_LBUTTONUP : button == Mouse::Right ? WM_RBUTTONUP : WM_MBUTTONUP;
  PostMessageA(window, up, 0, MAKELPARAM(x, y));
}
inline void PostClick(HWND window, int x, int y, Mouse button = Mouse::Left) {
  PostPress(window, x, y, button);
  PostRelease(window, x, y, button);
}

// A key held down, as the keyboard would (SendInput), for as long as the object lives. A program
// started meanwhile sees it held (GetAsyncKeyState).
class KeyHeld {
 public:
  explicit KeyHeld(WORD key) : key_(key) { Send(0); }
  ~KeyHeld() { Release(); }
  KeyHeld(const KeyHeld&) = delete;
  KeyHeld& operator=(const KeyHeld&) = delete;
  void Release() {
    if (key_) Send(KEYEVENTF_KEYUP);
    key_ = 0;
  }

 private:
  void Send(DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key_;
    input.ki.dwFlags = flags;
    SendInput(1, &input, sizeof input);
  }
  WORD key_;
};

// The pixel colour shown on the screen at a point of the window's client area.
inline COLORREF ScreenPixel(HWND window, int x, int y) {
  POINT point{x, y};
  ClientToScreen(window, &point);
  HDC screen = GetDC(nullptr);
  COLORREF color = GetPixel(screen, point.x, point.y);
  ReleaseDC(nullptr, screen);
  return color;
}

// The keys and values of one section of an INI file, read as text (not through the profile calls,
// which cache files per process).
inline std::map<std::string, std::string> ReadIniSection(const std::string& path,
                                                         const std::string& section) {
  std::map<std::string, std::string> values;
  if (!FileExists(path)) return values;
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  std::string line;
  bool inSection = false;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inSection = line == "[" + section + "]";
    } else if (inSection) {
      std::string::size_type equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

}  // namespace e2e
