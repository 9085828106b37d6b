// The colour swatch: a rectangle filled with one colour and outlined with another.
#pragma once

#include <windows.h>

#include <functional>

#include "bitmap.h"

namespace pictrim {

enum class MouseButton { Left, Right, Middle };

class Shape {
 public:
  Shape() = default;
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  // Creates the swatch as a child of parent over `bounds` (parent's client pixels), outlined
  // `penWidth` pixels wide. White fill and black outline until set.
  HWND Create(HWND parent, const RECT& bounds, int penWidth);
  HWND Handle() const { return window_; }

  TColor BrushColor() const { return brushColor_; }
  TColor PenColor() const { return penColor_; }
  void SetBrushColor(TColor color);
  void SetPenColor(TColor color);

  // Runs on the press of any mouse button over the swatch.
  std::function<void(MouseButton)> OnMouseDown;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Paint(HDC dc) const;

  HWND window_ = nullptr;
  int penWidth_ = 1;
  TColor brushColor_ = clWhite;
  TColor penColor_ = clBlack;
};

}  // namespace pictrim
