// A small console program that the tests and the benchmark run as a child:
//   lines N MS [WORD]  waits MS ms, prints "WORD i" (default "line"); N times
//   bytes N            prints N bytes of a repeating pattern in one write
//   nul                prints "before", NUL, "after" in one write, then "next"
//   print TEXT         prints TEXT as given
//   stderr TEXT        prints TEXT to standard error
//   exit CODE          prints "done" and ends with CODE
//   sleep MS           prints nothing
//   spawn MS [LIVE]    starts "this sleep MS" with its handles, prints its pid,
//                      then sleeps LIVE ms (default 0)
//   echo               copies standard input to standard output until it ends
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/handle_win.h"

namespace {

void put(HANDLE h, const std::string& s) {
  DWORD written = 0;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

void out(const std::string& s) { put(GetStdHandle(STD_OUTPUT_HANDLE), s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const auto number = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };

  if (mode == "lines") {
    const std::string word = argc > 4 ? argv[4] : "line";
    for (int i = 1; i <= number(2); ++i) {
      Sleep(number(3));
      out(word + " " + std::to_string(i) + "\r\n");
    }
  } else if (mode == "bytes") {
    std::string s(static_cast<size_t>(number(2)), '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    out(s);
  } else if (mode == "nul") {
    out(std::string("before\0after\r\n", 14));
    Sleep(500);
    out("next\r\n");
  } else if (mode == "print" && argc > 2) {
    out(std::string(argv[2]) + "\r\n");
  } else if (mode == "stderr" && argc > 2) {
    put(GetStdHandle(STD_ERROR_HANDLE), std::string(argv[2]) + "\r\n");
  } else if (mode == "exit") {
    out("done\r\n");
    return number(2);
  } else if (mode == "sleep") {
    Sleep(number(2));
  } else if (mode == "spawn") {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string line = std::string(self) + " sleep " + std::to_string(number(2));
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created)) {
      return 1;
    }
    {
      // Let go at once: the grandchild is known by its id alone, and a handle
      // held here would keep its process object after it has been ended.
      const win::AutoHandle thread(created.hThread), process(created.hProcess);
    }
    out("pid=" + std::to_string(created.dwProcessId) + "\r\n");
    Sleep(number(3));
  } else if (mode == "echo") {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, nullptr) &&
           got > 0) {
      out(std::string(buffer, got));
    }
  } else {
    return 2;
  }
  return 0;
}
