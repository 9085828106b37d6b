// Publishing on the clipboard, in process: the palette's place among the formats, the exact file
// block, and an allocation that fails.
#include <algorithm>
#include <cstring>

#include "clipboard_win32.h"
#include "driver.h"
#include "errors.h"
#include "front_end.h"

using namespace e2e;

namespace {

// Only (0, 0) and (1, 1) are set; the first test below expects the untouched pixel (1, 0) to read
// back as white.
pictrim::TBitmap TwoByTwo() {
  pictrim::TBitmap bitmap;
  bitmap.SetSize(2, 2);
  bitmap.SetPixel(0, 0, 0x0000FF);  // red (0x00BBGGRR)
  bitmap.SetPixel(1, 1, 0xFF0000);  // blue
  return bitmap;
}

// Has the same signature as GlobalAlloc and returns null for every request, so once assigned to
// AllocateDropBlock it makes the file block's allocation fail.
HGLOBAL WINAPI RefuseAllocation(UINT, SIZE_T) { return nullptr; }

}  // namespace

E2E_TEST(clipboard, file_picture_and_path_in_order_with_the_exact_file_block) {
  // Text is placed first so the later checks can tell whether publishing replaced the clipboard's
  // content or left it alone.
  PutClipboardText("old content");
  const std::string path = "C:\\Pics\\photo.png";
  pictrim::PublishToClipboard(TwoByTwo(), path);

  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_TEXT}));
  std::vector<uint8_t> drop = ClipboardBytes(CF_HDROP);
  // A 20-byte DROPFILES header, the path, and two zero bytes. For the 17-character path here, that
  // is 39 bytes.
  CHECK_EQ(drop.size(), path.size() + 22);
  uint32_t filesOffset;
  std::memcpy(&filesOffset, drop.data(), 4);
  CHECK_EQ(filesOffset, 20u);
  // The drop point, the non-client flag and the wide-character flag are all zero, so the file name
  // that follows is in 8-bit characters.
  CHECK(std::all_of(drop.begin() + 4, drop.begin() + 20, [](uint8_t b) { return b == 0; }));
  CHECK_EQ(std::string(drop.begin() + 20, drop.begin() + 20 + path.size()), path);
  // The name's own terminator, then a second zero that ends the file list.
  CHECK_EQ(drop[20 + path.size()], 0);
  CHECK_EQ(drop[21 + path.size()], 0);
  CHECK_EQ(ClipboardText(), path);

  std::optional<Picture> picture = ClipboardPicture();
  CHECK(picture.has_value());
  CHECK_EQ(picture->width, 2);
  CHECK_EQ(picture->height, 2);
  // Pixel reads as 0xRRGGBB, so the bitmap's 0x0000FF red comes back as 0xFF0000.
  CHECK_EQ(picture->Pixel(0, 0), 0xFF0000u);  // 0xRRGGBB
  CHECK_EQ(picture->Pixel(1, 0), 0xFFFFFFu);
  CHECK_EQ(picture->Pixel(1, 1), 0x0000FFu);
}

E2E_TEST(clipboard, palette_follows_the_bitmap_when_there_is_one) {
  pictrim::TBitmap bitmap = TwoByTwo();
  bitmap.Palette = {{255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
  pictrim::PublishToClipboard(bitmap, "C:\\a.gif");
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_PALETTE, CF_TEXT}));
  CHECK(OpenClipboard(nullptr));
  // Room for four entries, so a count of 3 shows that the palette holds exactly the bitmap's three
  // colours.
  PALETTEENTRY entries[4]{};
  UINT count = GetPaletteEntries(static_cast<HPALETTE>(GetClipboardData(CF_PALETTE)), 0, 4, entries);
  CloseClipboard();
  CHECK_EQ(count, 3u);
  // The second triple {0, 0, 255} comes back with blue at 255, so palette triples are taken as
  // red, green, blue.
  CHECK_EQ(int(entries[1].peBlue), 255);
}

E2E_TEST(clipboard, file_block_not_allocated_raises_and_leaves_the_clipboard_alone) {
  PutClipboardText("old content");
  pictrim::AllocateDropBlock = RefuseAllocation;
  std::string message;
  try {
    pictrim::PublishToClipboard(TwoByTwo(), "C:\\a.png");
  } catch (const pictrim::Exception& error) {
    message = std::string(error.ClassName()) + ": " + error.Message();
  }
  // The real allocator is put back before any check, so the tests that follow allocate normally
  // whatever this one finds.
  pictrim::AllocateDropBlock = GlobalAlloc;
  CHECK_EQ(message, "Exception: Could not allocate memory.");
  // Only the earlier text remains, so nothing was placed before the allocation failed.
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_TEXT}));
  CHECK_EQ(ClipboardText(), "old content");
}
