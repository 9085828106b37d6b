// Runner of the end-to-end tests: `e2e.exe [suite]` runs every test, or those of one suite.
// `e2e.exe --hold` keeps the Wine desktop (and with it the clipboard) alive while tests run.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "e2e.h"

namespace e2e {

namespace {

struct TestCase {
  const char* suite;
  const char* name;
  TestFunction function;
};

std::vector<TestCase>& Registry() {
  static std::vector<TestCase> tests;
  return tests;
}

struct TestFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TestSkipped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

void Register(const char* suite, const char* name, TestFunction function) {
  Registry().push_back({suite, name, function});
}

void Fail(const char* file, int line, const std::string& message) {
  const char* base = std::strrchr(file, '/');
  throw TestFailure(std::string(base ? base + 1 : file) + ":" + std::to_string(line) + ": " + message);
}

void Skip(const std::string& reason) { throw TestSkipped(reason); }

}  // namespace e2e

// The exit code that ctest reports as a skip (SKIP_RETURN_CODE of the suites).
constexpr int kSkipped = 77;

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
    GetDesktopWindow();
    for (;;) Sleep(1000);
  }
  const char* suite = argc > 1 ? argv[1] : nullptr;
  const char* only = argc > 2 ? argv[2] : nullptr;
  int run = 0, failed = 0, skipped = 0;
  for (const auto& test : e2e::Registry()) {
    if (suite && std::strcmp(suite, test.suite) != 0) continue;
    if (only && std::strcmp(only, test.name) != 0) continue;
    ++run;
    std::printf("[ RUN  ] %s.%s\n", test.suite, test.name);
    std::fflush(stdout);
    DWORD start = GetTickCount();
    try {
      test.function();
      std::printf("[  OK  ] %s.%s (%lu ms)\n", test.suite, test.name,
                  (unsigned long)(GetTickCount() - start));
    } catch (const e2e::TestSkipped& e) {
      ++skipped;
      std::printf("[ SKIP ] %s.%s: %s\n", test.suite, test.name, e.what());
    } catch (const std::exception& e) {
      ++failed;
      std::printf("[ FAIL ] %s.%s: %s\n", test.suite, test.name, e.what());
    }
    std::fflush(stdout);
  }
  std::printf("%d tests, %d failed, %d skipped\n", run, failed, skipped);
  if (run == 0) {
    std::printf("no test matched\n");
    return 2;
  }
  if (failed) return 1;
  return skipped ? kSkipped : 0;  // a suite that ran in part is no pass
}
