// The colour chooser: the system's basic colour dialog, centred on the screen.
#pragma once

#include <windows.h>

#include "bitmap.h"

namespace pictrim {

struct ColorDialog {
  TColor Color = clBlack;
  // The colours the user defines in the chooser; they last as long as this object.
  COLORREF CustomColors[16] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                               0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                               0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};

  // Shows the chooser, pre-set to Color. OK: true, with the chosen colour in Color as 0x00BBGGRR.
  // Cancel: false, Color unchanged.
  bool Execute(HWND owner);
};

}  // namespace pictrim
