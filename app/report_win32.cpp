// The last-chance error report: every error that nothing else handles ends here.
#include <windows.h>

#include <new>

#include "error_report.h"
#include "errors.h"
#include "front_end.h"
#include "paths.h"
#include "program_win32.h"

namespace pictrim {

namespace {

void ShowErrorReport(const Exception& error) {
  std::string text = ErrorReportText(error.ClassName(), ExtractFileName(ProgramFilePath()),
                                     error.RaiseSite(), error.Message());
  MessageBoxA(nullptr, text.c_str(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

template <typename Body>
int Report(const Body& body) {
  try {
    return body();
  } catch (const Exception& error) {
    ShowErrorReport(error);
  } catch (const std::bad_alloc&) {
    ShowErrorReport(EOutOfMemory("Out of memory"));
  } catch (const std::exception& error) {
    ShowErrorReport(Exception(error.what()));
  } catch (...) {
    ShowErrorReport(Exception("Unknown error"));
  }
  return 1;
}

}  // namespace

int RunWithErrorReport(int (*body)()) { return Report(body); }

int RunWithErrorReport(void (*body)()) {
  return Report([body] {
    body();
    return 0;
  });
}

}  // namespace pictrim
