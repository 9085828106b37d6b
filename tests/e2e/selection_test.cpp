// Several pictures chosen together: Explorer starts one program per file; they make one job with
// one prompt, and every copy goes on the clipboard.
#include <algorithm>
#include <cstring>
#include <memory>

#include "driver.h"

using namespace e2e;

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Pictures 1.bmp ... n.bmp of different sizes (so that each copy is recognisable), 200 x 100 + i.
std::vector<std::string> MakePictures(const Sandbox& sandbox, int n) {
  std::vector<std::string> paths;
  for (int i = 1; i <= n; ++i) {
    paths.push_back(sandbox.Path(std::to_string(i) + ".bmp"));
    WriteBmp(paths.back(), SolidPicture(200, 100 + i, 0x204080 + i));
  }
  return paths;
}

std::string CopyOf(const Sandbox& sandbox, const std::string& picture) {
  return sandbox.Path("out\\") + picture.substr(picture.rfind('\\') + 1);
}

// The paths of the clipboard's file block, checking its layout on the way.
std::vector<std::string> DroppedFiles() {
  std::vector<uint8_t> drop = ClipboardBytes(CF_HDROP);
  CHECK(drop.size() >= 22);
  uint32_t filesOffset;
  std::memcpy(&filesOffset, drop.data(), 4);
  CHECK_EQ(filesOffset, 20u);
  CHECK(std::all_of(drop.begin() + 4, drop.begin() + 20, [](uint8_t b) { return b == 0; }));
  std::vector<std::string> files;
  size_t at = 20;
  while (at < drop.size() && drop[at] != 0) {
    const char* name = reinterpret_cast<const char*>(&drop[at]);
    files.emplace_back(name, strnlen(name, drop.size() - at));
    at += files.back().size() + 1;
  }
  CHECK_EQ(at + 1, drop.size());  // one zero byte ends the list, and the block
  return files;
}

std::string Joined(const std::vector<std::string>& paths, const char* separator) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : separator) + path;
  return text;
}

// Starts one program per picture, all at once, as Explorer does for a selection. Returns the
// leader (the one that shows the prompt) after the others have handed over and ended with 0,
// having watched them until then: none of them ever shows a prompt of its own.
struct Started {
  std::vector<std::unique_ptr<Process>> programs;
  Process* leader = nullptr;
  HWND prompt = nullptr;
};
Started StartTogether(const Sandbox& sandbox, const std::vector<std::string>& pictures) {
  Started started;
  for (const std::string& picture : pictures)
    started.programs.push_back(std::make_unique<Process>(sandbox.Program(), Quoted(picture)));
  auto othersRunning = [&] {
    return std::any_of(started.programs.begin(), started.programs.end(), [&](auto& program) {
      return program.get() != started.leader && program->Running();
    });
  };
  CHECK(WaitUntil(
      [&] {
        for (auto& program : started.programs) {
          HWND prompt = FindProcessWindow(program->Id(), "Image size", "#32770");
          if (!prompt || program.get() == started.leader) continue;
          if (started.leader) Fail(__FILE__, __LINE__, "a second program shows the size prompt");
          started.leader = program.get();
          started.prompt = prompt;
        }
        return started.leader && !othersRunning();
      },
      60000));
  for (auto& program : started.programs)
    if (program.get() != started.leader) CHECK_EQ(program->WaitForExit(), 0u);
  return started;
}

}  // namespace

E2E_TEST(selection, five_started_together_make_one_prompt_and_five_copies_on_the_clipboard) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Add frame=0"});
  std::vector<std::string> pictures = MakePictures(sandbox, 5);
  Started started = StartTogether(sandbox, pictures);  // one prompt in all
  AnswerPrompt(started.prompt, "120");
  CHECK_EQ(started.leader->WaitForExit(), 0u);

  for (const std::string& picture : pictures) {
    Picture copy = ReadBmp(CopyOf(sandbox, picture));
    CHECK_EQ(copy.width, 120);
  }
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "120");
  CHECK(PlacedClipboardFormats() == (std::vector<UINT>{CF_HDROP, CF_BITMAP, CF_TEXT}));
  std::vector<std::string> dropped = DroppedFiles();
  CHECK_EQ(dropped.size(), 5u);
  std::vector<std::string> sorted = dropped;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected;
  for (const std::string& picture : pictures) expected.push_back(CopyOf(sandbox, picture));
  CHECK(sorted == expected);  // each copy once; the order is that of arrival (next test)
  CHECK_EQ(ClipboardText(), Joined(dropped, "\r\n"));
  std::optional<Picture> last = ClipboardPicture();  // the picture of the last copy listed
  CHECK(last.has_value());
  CHECK(last->bgr == ReadBmp(dropped.back()).bgr);
}

E2E_TEST(selection, copies_follow_the_order_of_arrival_and_a_late_instance_starts_its_own_job) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Add frame=0"});
  std::vector<std::string> pictures = MakePictures(sandbox, 4);
  Process leader(sandbox.Program(), Quoted(pictures[0]));
  HWND prompt = WaitForPrompt(leader);
  for (int i : {3, 1, 2}) {  // each ends once it has handed over, with no window of its own
    Process follower(sandbox.Program(), Quoted(pictures[i]));
    CHECK(EndsWithoutWindow(follower));
    CHECK_EQ(follower.WaitForExit(), 0u);
  }
  AnswerPrompt(prompt, "50");
  CHECK_EQ(leader.WaitForExit(), 0u);
  std::vector<std::string> order;
  for (int i : {0, 3, 1, 2}) order.push_back(CopyOf(sandbox, pictures[i]));
  CHECK(DroppedFiles() == order);
  CHECK_EQ(ClipboardText(), Joined(order, "\r\n"));

  // The job has ended: the next start is a job of its own, with its own prompt.
  Process next(sandbox.Program(), Quoted(pictures[0]));
  CHECK_EQ(PromptText(WaitForPrompt(next)), "50");
  PressButton(WaitForPrompt(next), IDCANCEL);
  CHECK_EQ(next.WaitForExit(), 0u);
}

E2E_TEST(selection, a_corrupt_picture_is_named_in_one_message_and_the_others_are_copied) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Add frame=0"});
  std::vector<std::string> pictures = MakePictures(sandbox, 5);
  WriteFileBytes(pictures[2], std::string("BM this is no picture"));
  Started started = StartTogether(sandbox, pictures);
  AnswerPrompt(started.prompt, "120");
  std::string message = ReadAndCloseMessage(*started.leader, "pictrim");
  CHECK_EQ(started.leader->WaitForExit(), 0u);

  CHECK(message.starts_with("1 of 5 pictures could not be copied:\r\n" + pictures[2] + ": "));
  CHECK_EQ(message.find("\r\n", message.find("\r\n") + 2), std::string::npos);  // one line each
  for (size_t i = 0; i < pictures.size(); ++i)
    CHECK_EQ(FileExists(CopyOf(sandbox, pictures[i])), i != 2);
  CHECK_EQ(DroppedFiles().size(), 4u);
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "120");
}

E2E_TEST(selection, cancel_ends_the_whole_job_without_copies_or_settings) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Image size=77"});
  std::vector<uint8_t> settings = ReadFileBytes(sandbox.SettingsPath());
  std::vector<std::string> pictures = MakePictures(sandbox, 3);
  PutClipboardText("kept");
  Started started = StartTogether(sandbox, pictures);
  PressButton(started.prompt, IDCANCEL);
  CHECK_EQ(started.leader->WaitForExit(), 0u);
  for (const std::string& picture : pictures) CHECK(!FileExists(CopyOf(sandbox, picture)));
  CHECK(ReadFileBytes(sandbox.SettingsPath()) == settings);
  CHECK_EQ(ClipboardText(), "kept");
}

// Files dropped on the program arrive as several arguments: every picture among them is copied,
// the rest skipped; a second picture whose copy would have the first one's name is refused.
E2E_TEST(selection, dropped_files_are_one_job_and_a_copy_is_never_replaced_by_another) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\"), "Add frame=0"});
  CreateDirectoryA(sandbox.Path("a").c_str(), nullptr);
  CreateDirectoryA(sandbox.Path("b").c_str(), nullptr);
  WriteBmp(sandbox.Path("a\\photo.bmp"), SolidPicture(60, 30, 0xFF0000));
  WriteBmp(sandbox.Path("b\\photo.bmp"), SolidPicture(60, 30, 0x0000FF));
  WriteBmp(sandbox.Path("other.bmp"), SolidPicture(60, 30, 0x00FF00));
  WriteFileBytes(sandbox.Path("notes.txt"), std::string("text"));
  Process program(sandbox.Program(), Quoted(sandbox.Path("notes.txt")) + " " +
                                         Quoted(sandbox.Path("a\\photo.bmp")) + " " +
                                         Quoted(sandbox.Path("b\\photo.bmp")) + " " +
                                         Quoted(sandbox.Path("other.bmp")));
  AnswerPrompt(WaitForPrompt(program), "20");
  std::string message = ReadAndCloseMessage(program, "pictrim");
  CHECK_EQ(program.WaitForExit(), 0u);
  CHECK(message.starts_with("1 of 3 pictures could not be copied:\r\n" +
                            sandbox.Path("b\\photo.bmp") + ": Exception: "));
  CHECK_EQ(ReadBmp(sandbox.Path("out\\photo.bmp")).Pixel(10, 5), 0xFF0000u);  // the first stays
  CHECK(DroppedFiles() ==
        (std::vector<std::string>{sandbox.Path("out\\photo.bmp"), sandbox.Path("out\\other.bmp")}));
}

// Programs in two folders have two settings files: their jobs stay apart.
E2E_TEST(selection, programs_with_different_settings_files_make_separate_jobs) {
  Sandbox first, second;
  for (Sandbox* sandbox : {&first, &second})
    WriteSettings(*sandbox, {"Default folder=" + sandbox->Path("out\\")});
  WriteBmp(first.Path("1.bmp"), SolidPicture(40, 40, 0x808000));
  WriteBmp(second.Path("2.bmp"), SolidPicture(40, 40, 0x008080));
  Process a(first.Program(), Quoted(first.Path("1.bmp")));
  Process b(second.Program(), Quoted(second.Path("2.bmp")));
  HWND promptA = WaitForPrompt(a), promptB = WaitForPrompt(b);
  AnswerPrompt(promptA, "20");
  AnswerPrompt(promptB, "20");
  CHECK_EQ(a.WaitForExit(), 0u);
  CHECK_EQ(b.WaitForExit(), 0u);
  CHECK(FileExists(first.Path("out\\1.bmp")));
  CHECK(FileExists(second.Path("out\\2.bmp")));
}

// A leader that dies leaves its mutex abandoned: the next instance takes over with its own prompt
// (what had been handed to the dead leader is lost with it).
E2E_TEST(selection, after_a_leader_died_the_next_instance_leads) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("out\\")});
  std::vector<std::string> pictures = MakePictures(sandbox, 2);
  {
    Process leader(sandbox.Program(), Quoted(pictures[0]));
    WaitForPrompt(leader);
    TerminateProcess(leader.Handle(), 3);
    CHECK_EQ(leader.WaitForExit(), 3u);
  }
  Process next(sandbox.Program(), Quoted(pictures[1]));
  AnswerPrompt(WaitForPrompt(next), "30");
  CHECK_EQ(next.WaitForExit(), 0u);
  CHECK(DroppedFiles() == std::vector<std::string>{CopyOf(sandbox, pictures[1])});
}
