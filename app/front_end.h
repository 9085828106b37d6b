// The Windows program's modes and the operations they are made of. Each operation lives in a unit
// of its own: sizing_job_mode_win32.cpp, progress_window_win32.cpp, prompt_win32.cpp,
// message_win32.cpp, verb_win32.cpp, clipboard_win32.cpp, report_win32.cpp, and
// ui/settings_dialog_win32.cpp for the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch.h"
#include "bitmap.h"
#include "settings.h"

namespace pictrim {

// Sizing-job mode: settings, image folder, the pictures among `arguments` (which follow the
// program's own path) and those handed over by the instances of the same selection, the size
// prompt, the job, "Image size". Returns the exit code: 0, or 1 when a job of several pictures
// wrote no copy at all.
int RunSizingJobMode(const std::vector<std::string>& arguments);

// Makes the copy of the picture at path and publishes it on the clipboard. The working bitmap is
// released on every path; errors pass through unchanged.
void RunSizingJob(const std::string& path, int32_t size, const Settings& settings);

// RunBatch on a thread of its own while this thread keeps the system's messages flowing. A batch
// of two or more pictures that still runs after about 0.7 s shows the progress window: the
// application title as caption, "Copying picture N of M", the picture's file name, a bar of the
// pictures done and Cancel (also Esc and closing the window), and the same progress on the taskbar
// button where the system offers it. Cancel lets the copy under way finish and starts no other.
// The window is gone when the result is returned; an error that RunBatch raises passes through.
BatchResult RunBatchShowingProgress(const std::vector<std::string>& pictures, int32_t size,
                                    const CopyOptions& options, BatchControl control);

// Settings-dialog mode: shows the settings dialog as the application's main window and runs the
// message loop until it is closed.
void RunSettingsDialog();

// Context-menu mode: adds the Explorer verb, or removes it when present, and says which.
void ToggleContextMenuVerb();

// Puts the saved copy on the clipboard as file (CF_HDROP), picture (CF_BITMAP, and CF_PALETTE when
// the bitmap has a palette) and path (CF_TEXT), in one opening. Raises Exception "Could not allocate
// memory." when the file block cannot be allocated; every other failure is silent.
void PublishToClipboard(const TBitmap& bitmap, const std::string& path);
// The same for the copies of one job: the file block lists every path in order, the picture is the
// bitmap given (the last copy's) and the text holds the paths joined by CR LF. With one path it is
// exactly the publication above.
void PublishToClipboard(const TBitmap& bitmap, const std::vector<std::string>& paths);

// A modal box with the text and one "OK" button, captioned with the application title.
void ShowPlainMessage(const std::string& text);

// The size prompt "Image size", pre-filled with answer (all of it selected). True and the typed
// text in answer after OK; false after Cancel, Esc or closing.
bool AskImageSize(std::string& answer);

// Runs body and returns 0; an error that leaves it is shown in the last-chance error report, and 1
// is returned once the report is closed.
int RunWithErrorReport(void (*body)());
// The same for a body that gives the exit code itself.
int RunWithErrorReport(int (*body)());

}  // namespace pictrim
