#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proc/probes.h"
#include "proc/test_support_win.h"
#include "util/handle_win.h"

namespace {

// A copy of the helper child running as Zeb32.exe from a directory of its own.
class RunningCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = proctest::freshTempDir("probes");
    path_ = dir_ + "Zeb32.exe";
    ASSERT_TRUE(CopyFileA(proctest::childPath().c_str(), path_.c_str(), FALSE));
    std::string line = path_ + " sleep 60000";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &created));
    win::AutoHandle thread(created.hThread);
    process_.reset(created.hProcess);
    pid_ = created.dwProcessId;
  }
  static void TearDownTestSuite() {
    if (process_) {
      TerminateProcess(process_.get(), 0);
      WaitForSingleObject(process_.get(), 5000);
      process_.reset();
    }
    DeleteFileA(path_.c_str());
    RemoveDirectoryA(dir_.c_str());
  }

  static std::string dir_, path_;
  static win::AutoHandle process_;
  static DWORD pid_;
};
std::string RunningCopy::dir_, RunningCopy::path_;
win::AutoHandle RunningCopy::process_;
DWORD RunningCopy::pid_ = 0;

TEST_F(RunningCopy, FindProcessIdTrimsAndIgnoresCase) {
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"Zeb32.exe", true},   {"  ZEB32.EXE ", true}, {" ZEB32.EXE", true},   {"zeb32.exe", true},
      {"　zeb32.exe", true}, {"Zeb32", false},       {"eb32.exe", false},    {"Zeb32.exe2", false},
      {"", false},           {"   ", false},         {"\tZeb32.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proc::findProcessId(c.name), c.found ? pid_ : 0u) << "[" << c.name << "]";
  }
}

TEST_F(RunningCopy, IsProcessRunningComparesCaseOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool caseSensitive;
    bool running;
  };
  const Case cases[] = {
      {"ZEB32.EXE", false, true}, {"zeb32.exe", false, true},   {"Zeb32.exe", true, true},
      {"ZEB32.EXE", true, false}, {" Zeb32.exe", false, false}, {"Zeb32", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proc::isProcessRunning(c.name, c.caseSensitive), c.running)
        << "[" << c.name << "] " << c.caseSensitive;
  }
}

TEST_F(RunningCopy, ProcessIdsOfFindsEveryCopy) {
  using Ids = std::vector<uint32_t>;
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {{" zeb32.EXE ", true}, {"Zeb32", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(proc::processIdsOf(c.name), c.found ? Ids{pid_} : Ids{}) << "[" << c.name << "]";
  }
  std::string line = path_ + " sleep 60000";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION second{};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &second));
  const win::AutoHandle secondThread(second.hThread), secondProcess(second.hProcess);
  Ids ids = proc::processIdsOf("Zeb32.exe");
  std::sort(ids.begin(), ids.end());
  Ids expected{pid_, second.dwProcessId};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  TerminateProcess(secondProcess.get(), 0);
  WaitForSingleObject(secondProcess.get(), 5000);
  EXPECT_EQ(proc::processIdsOf("Zeb32.exe"), Ids{pid_});
}

TEST_F(RunningCopy, WindowlessProcessHasNoWindows) {
  EXPECT_TRUE(proc::windowsOfProcess(pid_).empty());
}

TEST(Probes, EndedProgramIsNoLongerFound) {
  EXPECT_EQ(proc::findProcessId("no_such_image_4711.exe"), 0u);
  EXPECT_FALSE(proc::isProcessRunning("no_such_image_4711.exe", false));
}

TEST(Probes, WindowsOfThisProcessIncludeOnesItCreated) {
  proctest::TestWindow window("探针窗口 42%");
  const std::vector<HWND> windows = proc::windowsOfProcess(GetCurrentProcessId());
  EXPECT_NE(std::find(windows.begin(), windows.end(), window.handle()), windows.end());
  for (HWND w : windows) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    EXPECT_EQ(owner, GetCurrentProcessId());
  }
}

TEST(Probes, ClassNameAndTitleOfAWindow) {
  proctest::TestWindow window("探针窗口 42%");
  EXPECT_EQ(proc::windowClassName(window.handle()), "ProcTestWindow");
  EXPECT_EQ(proc::windowText(window.handle()), "探针窗口 42%");
  SetWindowTextA(window.handle(), "");
  EXPECT_EQ(proc::windowText(window.handle()), "");
}

TEST(Probes, ClassNameKeepsAtMost254Bytes) {
  const std::string longName(255, 'L');
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = longName.c_str();
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND window = CreateWindowExA(0, longName.c_str(), "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(proc::windowClassName(window), longName.substr(0, 254));
  DestroyWindow(window);
  // Gone: no class name at all.
  EXPECT_EQ(proc::windowClassName(window), "");
  EXPECT_EQ(proc::windowText(window), "");
  UnregisterClassA(longName.c_str(), windowClass.hInstance);
}

class FileSize : public ::testing::Test {
 protected:
  void SetUp() override { dir = proctest::freshTempDir("filesize"); }
  void TearDown() override {
    for (const char* name : {"big.bin", "small.txt", "held.txt"}) DeleteFileA((dir + name).c_str());
    RemoveDirectoryA(dir.c_str());
  }
  std::string dir;
};

TEST_F(FileSize, SizesBeyond32Bits) {
  const std::string big = dir + "big.bin";
  win::AutoHandle file(
      CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file);
  LARGE_INTEGER end;
  end.QuadPart = 4294967296LL + 5;  // sparse on the Linux side
  ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file.get()));
  file.reset();
  EXPECT_EQ(proc::fileSize(big), 4294967301LL);
}

TEST_F(FileSize, SmallMissingDirectoryAndHeldFiles) {
  const std::string small = dir + "small.txt";
  win::AutoHandle file(
      CreateFileA(small.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  WriteFile(file.get(), "abc", 3, &written, nullptr);
  file.reset();
  EXPECT_EQ(proc::fileSize(small), 3);
  EXPECT_EQ(proc::fileSize(dir + "missing.bin"), 0);
  EXPECT_EQ(proc::fileSize(dir), 0);
  EXPECT_EQ(proc::fileSize(""), 0);

  // A file another program holds without sharing cannot be opened: size 0.
  const std::string held = dir + "held.txt";
  win::AutoHandle holder(
      CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  WriteFile(holder.get(), "abcd", 4, &written, nullptr);
  EXPECT_EQ(proc::fileSize(held), 0);
  holder.reset();
  EXPECT_EQ(proc::fileSize(held), 4);
}

}  // namespace
