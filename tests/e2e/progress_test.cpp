// The progress of a selection that takes a while: its window counts the pictures, and Cancel (Esc)
// ends the job after the copy under way, keeping the copies made.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver.h"

using namespace e2e;

namespace {

// A side x side picture in two colours stored as an 8-bit run-length BMP: a file of a few hundred
// kilobytes whose copy takes a good part of a second.
void WriteLargePicture(const std::string& path, int32_t side) {
  constexpr int kLongestRun = 255;
  std::vector<uint8_t> pixels;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0, run = 0; x < side; x += kLongestRun, ++run) {
      pixels.push_back(static_cast<uint8_t>(std::min(kLongestRun, side - x)));
      pixels.push_back(static_cast<uint8_t>((run + y / 256) % 2));
    }
    pixels.insert(pixels.end(), {0, 0});  // end of the row
  }
  pixels.insert(pixels.end(), {0, 1});  // end of the picture
  const uint8_t colors[] = {0x40, 0x80, 0x20, 0, 0xE0, 0xC0, 0x10, 0};
  const uint32_t offset = 14 + 40 + sizeof colors;
  std::vector<uint8_t> file{'B', 'M'};
  auto put = [&file](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(offset + static_cast<uint32_t>(pixels.size()), 4), put(0, 4), put(offset, 4);
  put(40, 4), put(static_cast<uint32_t>(side), 4), put(static_cast<uint32_t>(side), 4), put(1, 2), put(8, 2);
  put(BI_RLE8, 4), put(static_cast<uint32_t>(pixels.size()), 4), put(0, 4), put(0, 4), put(2, 4), put(0, 4);
  file.insert(file.end(), std::begin(colors), std::end(colors));
  file.insert(file.end(), pixels.begin(), pixels.end());
  WriteFileBytes(path, file);
}

// The number N of "Copying picture N of total", or 0 when the text is not that.
int PictureShown(HWND counter, int total) {
  const std::string text = ControlText(counter);
  int n = 0, of = 0;
  char end;
  if (std::sscanf(text.c_str(), "Copying picture %d of %d%c", &n, &of, &end) != 2 || of != total) return 0;
  return text == "Copying picture " + std::to_string(n) + " of " + std::to_string(total) ? n : 0;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

constexpr DWORD kPatienceMs = 120000;  // for a loaded machine; every wait ends at its event

}  // namespace

E2E_TEST(progress, a_slow_selection_counts_its_pictures_and_esc_keeps_only_whole_copies) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Add frame=0"});
  // Enough that the job is still far from its end when Esc arrives, on a fast machine too.
  constexpr int kPictures = 40;
  std::string arguments;
  for (int i = 1; i <= kPictures; ++i) {
    WriteLargePicture(sandbox.Path(std::to_string(i) + ".bmp"), 6000);
    arguments += " \"" + sandbox.Path(std::to_string(i) + ".bmp") + "\"";
  }
  Process program(sandbox.Program(), arguments);
  AnswerPrompt(WaitForPrompt(program), "100");

  // The window, captioned with the application title: the counter, the picture's name, the bar.
  HWND window = WaitForWindow(program.Id(), "pictrim", "#32770", kPatienceMs);
  HWND counter = Control(window, "Static");
  HWND name = FindWindowExA(window, counter, "Static", nullptr);
  HWND bar = Control(window, PROGRESS_CLASSA);
  HWND cancel = Control(window, "Button", "Cancel");
  CHECK(name != nullptr);
  CHECK_EQ(Ask(bar, PBM_GETRANGE, FALSE), static_cast<LRESULT>(kPictures));
  const int first = PictureShown(counter, kPictures);
  CHECK(first >= 1);
  int shown = 0;  // a later picture, with its name beside it
  CHECK(WaitUntil(
      [&] {
        shown = PictureShown(counter, kPictures);
        return shown > first && ControlText(name) == std::to_string(shown) + ".bmp";
      },
      kPatienceMs));
  CHECK(Ask(bar, PBM_GETPOS) >= shown - 1);  // the pictures before it are done

  PostKey(window, VK_ESCAPE);
  CHECK(WaitUntil([&] { return !IsWindowEnabled(cancel); }, kPatienceMs));  // taken
  WaitForClose(window, kPatienceMs);
  const std::string message = ReadAndCloseMessage(program, "pictrim");
  CHECK_EQ(program.WaitForExit(), 0u);

  // The copy under way was finished; the rest never started.
  int copied = 0, of = 0;
  CHECK(std::sscanf(message.c_str(), "%d of %d", &copied, &of) == 2);
  CHECK_EQ(message, std::to_string(copied) + " of " + std::to_string(kPictures) +
                        " pictures were copied; the rest were cancelled.");
  CHECK(copied >= shown);
  CHECK(copied < kPictures);
  std::vector<std::string> expected, paths;
  for (int i = 1; i <= copied; ++i) {
    expected.push_back(std::to_string(i) + ".bmp");
    paths.push_back(sandbox.Path("out\\" + expected.back()));
  }
  std::sort(expected.begin(), expected.end());
  CHECK(FilesIn(sandbox.Path("out\\")) == expected);  // no other file, no unnamed one
  std::string clipboard;
  for (const std::string& path : paths) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    uint32_t fileSize = 0;
    std::memcpy(&fileSize, bytes.data() + 2, 4);
    CHECK_EQ(bytes.size(), static_cast<size_t>(fileSize));  // whole
    CHECK_EQ(ReadBmp(path).width, 100);
    clipboard += (clipboard.empty() ? "" : "\r\n") + path;
  }
  CHECK_EQ(ClipboardText(), clipboard);
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "100");
}

// One picture is a job as it always was: whatever time it takes, only the prompt is shown.
E2E_TEST(progress, a_single_slow_picture_shows_no_window) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Add frame=0"});
  WriteLargePicture(sandbox.Path("1.bmp"), 60000);  // seconds to copy, on a fast machine too
  Process program(sandbox.Program(), "\"" + sandbox.Path("1.bmp") + "\"");
  AnswerPrompt(WaitForPrompt(program), "100");
  const DWORD start = GetTickCount();
  bool windowSeen = false;
  while (program.Running()) {
    windowSeen = windowSeen || FindProcessWindow(program.Id(), "pictrim", "#32770");
    Sleep(20);
  }
  const DWORD took = GetTickCount() - start;
  CHECK_EQ(program.WaitForExit(), 0u);
  CHECK(!windowSeen);
  CHECK_EQ(ReadBmp(sandbox.Path("out\\1.bmp")).width, 100);
  if (took < 1500) Skip("the picture was copied in " + std::to_string(took) + " ms, too soon for a window to show");
}
