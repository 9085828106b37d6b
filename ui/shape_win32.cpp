#include "shape_win32.h"

#include "window_class_win32.h"

namespace pictrim {

namespace {

constexpr char kShapeClass[] = "TShape";

void Fill(HDC dc, const RECT& rect, TColor color) {
  HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(color)));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace

HWND Shape::Create(HWND parent, const RECT& bounds, int penWidth) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterControlClass(instance, kShapeClass, WindowProc);
  penWidth_ = penWidth;
  window_ = CreateWindowExA(0, kShapeClass, "", WS_CHILD | WS_VISIBLE, bounds.left, bounds.top,
                            bounds.right - bounds.left, bounds.bottom - bounds.top, parent, nullptr,
                            instance, this);
  return window_;
}

void Shape::SetBrushColor(TColor color) {
  brushColor_ = color;
  InvalidateRect(window_, nullptr, FALSE);
}

void Shape::SetPenColor(TColor color) {
  penColor_ = color;
  InvalidateRect(window_, nullptr, FALSE);
}

// The outline lies inside the swatch's area, penWidth pixels wide on each side.
void Shape::Paint(HDC dc) const {
  RECT rect;
  GetClientRect(window_, &rect);
  Fill(dc, rect, penColor_);
  InflateRect(&rect, -penWidth_, -penWidth_);
  if (rect.right > rect.left && rect.bottom > rect.top) Fill(dc, rect, brushColor_);
}

LRESULT CALLBACK Shape::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Shape*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      self->Paint(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (self->OnMouseDown) {
        self->OnMouseDown(message == WM_LBUTTONDOWN   ? MouseButton::Left
                          : message == WM_RBUTTONDOWN ? MouseButton::Right
                                                      : MouseButton::Middle);
      }
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace pictrim
