#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "proc/captured_run.h"
#include "proc/console_session.h"
#include "proc/probes.h"
#include "proc/test_support_win.h"
#include "proc/tool_job_win.h"
#include "util/handle_win.h"

namespace {

using proc::runCaptured;
using proctest::childPath;

std::string child(const std::string& arguments) { return childPath() + " " + arguments; }

TEST(CapturedCommandLine, ChoosesTheInterpreter) {
  struct Case {
    const char* commandLine;
    const char* prefix;
    const char* systemDir;
    const char* line;
  };
  // The system's cmd.exe by its full path, quoted (a system folder may hold
  // a space), and /d: no AutoRun command runs in it.
  const Case cases[] = {
      {"dir /b", "", "C:\\Windows\\system32", "\"C:\\Windows\\system32\\cmd.exe\" /d /c dir /b"},
      {"dir /b", "other.exe -x", "C:\\Windows\\system32", "other.exe -x dir /b"},
      {"\"C:\\a b\\x.exe\" -y", "", "D:\\WIN 10\\system32",
       "\"D:\\WIN 10\\system32\\cmd.exe\" /d /c \"C:\\a b\\x.exe\" -y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proc::capturedCommandLine(c.commandLine, c.prefix, c.systemDir), c.line)
        << c.commandLine;
  }
  EXPECT_EQ(proc::interpreterPath("E:\\WINNT\\System32"), "E:\\WINNT\\System32\\cmd.exe");
  EXPECT_EQ(proc::interpreterCommandLine("E:\\WINNT\\System32"),
            "\"E:\\WINNT\\System32\\cmd.exe\" /d");
  EXPECT_TRUE(proc::isNtFamily());
}

TEST(RunCaptured, RunsTheSystemsInterpreterInTheSystemFolderNotTheCurrentOnes) {
  const proctest::CurrentFolderWithPlantedCmd plant;
  ASSERT_TRUE(plant.ready());
  ASSERT_EQ(proctest::exitCodeOfBareCmd(), proctest::PLANTED_CMD_EXIT_CODE);
  // The plant prints nothing where cmd.exe echoes.
  EXPECT_EQ(runCaptured("echo real"), "real\r\n");
  const std::string folder = runCaptured("cd");
  EXPECT_EQ(folder, proc::systemDirectory() + "\r\n");
}

TEST(RunCaptured, SilentChildGivesTheEmptyText) { EXPECT_EQ(runCaptured(child("sleep 200")), ""); }

TEST(RunCaptured, OutputPrintedRightBeforeTheEndIsKept) {
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(runCaptured(child("lines 3 0")), "line 1\r\nline 2\r\nline 3\r\n") << "run " << i;
  }
}

TEST(RunCaptured, OutputOverManyPipeBuffersIsComplete) {
  const std::string out = runCaptured(child("bytes 300000"));
  ASSERT_EQ(out.size(), 300000u);
  for (size_t i = 0; i < out.size(); i += 4999) ASSERT_EQ(out[i], 'a' + i % 26) << i;
}

TEST(RunCaptured, OutputSpreadOverTimeIsComplete) {
  EXPECT_EQ(runCaptured(child("lines 4 150 w")), "w 1\r\nw 2\r\nw 3\r\nw 4\r\n");
}

TEST(RunCaptured, StandardErrorSharesThePipe) {
  EXPECT_EQ(runCaptured(child("stderr oops")), "oops\r\n");
}

TEST(RunCaptured, UnknownProgramGivesTheInterpretersMessage) {
  const std::string out = runCaptured("no_such_program_4711 /x");
  EXPECT_NE(out.find("no_such_program_4711"), std::string::npos) << out;
}

TEST(RunCaptured, NulCutsThePieceItArrivesIn) {
  EXPECT_EQ(runCaptured(child("nul")), "beforenext\r\n");
}

TEST(RunCaptured, AnsiBytesPassUnconverted) {
  EXPECT_EQ(runCaptured(child("print 中文进度")), "中文进度\r\n");
}

TEST(RunCaptured, PrefixRunsTheLine) {
  // The child itself stands in for another interpreter.
  EXPECT_EQ(runCaptured("lines 2 0 p", childPath()), "p 1\r\np 2\r\n");
}

TEST(RunCaptured, ExitCodeThatReadsAsStillActiveEndsTheWait) {
  // Run directly (as a prefix): Wine's cmd.exe does not pass 259 on.
  EXPECT_EQ(runCaptured("exit 259", childPath()), "done\r\n");
}

TEST(RunCaptured, ExitCodeOfTheCommandComesThroughTheInterpreter) {
  // A tool that ends badly without a word is known only by its exit code.
  for (uint32_t code : {0u, 1u, 10u}) {
    const proc::CapturedRun run =
        proc::runCapturedWithExitCode(child("exit " + std::to_string(code)));
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.output, "done\r\n");
    EXPECT_EQ(run.exitCode, code);
  }
  const proc::CapturedRun missing = proc::runCapturedWithExitCode("no_such_program_4711");
  EXPECT_NE(missing.exitCode, 0u);
  const proc::CapturedRun none =
      proc::runCapturedWithExitCode("x", "Z:\\no\\such\\interpreter.exe");
  EXPECT_FALSE(none.started);
}

// Started by its path, no interpreter: its arguments reach it as written
// (cmd.exe would have run "echo x" after the &), its exit code is its own,
// and a program that is not there is not started.
TEST(RunProgram, StartsTheProgramItselfWithItsArguments) {
  const proc::CapturedRun printed = proc::runProgramWithExitCode(childPath(), "print a&echo");
  EXPECT_TRUE(printed.started);
  EXPECT_EQ(printed.output, "a&echo\r\n");
  for (uint32_t code : {0u, 10u, 259u}) {
    const proc::CapturedRun run =
        proc::runProgramWithExitCode(childPath(), "exit " + std::to_string(code));
    EXPECT_EQ(run.output, "done\r\n");
    EXPECT_EQ(run.exitCode, code);
  }
  EXPECT_FALSE(proc::runProgramWithExitCode("Z:\\no\\such\\tool.exe", "x").started);
}

TEST(RunCaptured, ProgramsLeftRunningAreNotWaitedForButEndWithTheRun) {
  const DWORD start = GetTickCount();
  const std::string out = runCaptured(child("spawn 20000"));
  // It held the pipe's write end, yet the call returned long before it would
  // have ended by itself.
  EXPECT_LT(GetTickCount() - start, 10000u);
  ASSERT_EQ(out.rfind("pid=", 0), 0u) << out;
  const DWORD pid = static_cast<DWORD>(std::stoul(out.substr(4)));
  // Gone already, or at least ended.
  const win::AutoHandle left(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  if (left) {
    EXPECT_EQ(WaitForSingleObject(left.get(), 0), WAIT_OBJECT_0);
    TerminateProcess(left.get(), 0);
  }
}

TEST(RunCaptured, CancelWithoutARunDoesNothing) { EXPECT_FALSE(proc::cancelCapturedRun()); }

TEST(RunCaptured, QuitMessageStaysQueuedAndEarlierMessagesRun) {
  proctest::TestWindow window;
  int seen = 0;
  window.onMessage = [&](UINT message, WPARAM, LPARAM) { seen += message == WM_APP + 5; };
  PostMessageA(window.handle(), WM_APP + 5, 0, 0);
  PostQuitMessage(7);
  EXPECT_EQ(runCaptured(child("lines 2 300")), "line 1\r\nline 2\r\n");
  EXPECT_EQ(seen, 1);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
}

class RunCapturedWithTimer : public ::testing::Test {
 protected:
  static constexpr UINT_PTR TIMER = 1;
  proctest::TestWindow window;
};

TEST_F(RunCapturedWithTimer, WindowTimerKeepsFiringDuringALongChild) {
  int ticks = 0;
  window.onMessage = [&](UINT message, WPARAM id, LPARAM) {
    ticks += message == WM_TIMER && id == TIMER;
  };
  SetTimer(window.handle(), TIMER, 100, nullptr);
  EXPECT_EQ(runCaptured(child("lines 2 1000")), "line 1\r\nline 2\r\n");
  KillTimer(window.handle(), TIMER);
  // About 20 over 2 s; a wait that blocks the thread would give 0 or 1.
  EXPECT_GE(ticks, 10);
}

TEST_F(RunCapturedWithTimer, HandlerRunsItsOwnCapturedRunNested) {
  std::string inner;
  int innerRuns = 0;
  window.onMessage = [&](UINT message, WPARAM id, LPARAM) {
    if (message != WM_TIMER || id != TIMER) return;
    KillTimer(window.handle(), TIMER);
    ++innerRuns;
    inner = runCaptured(child("lines 2 100 inner"));
  };
  SetTimer(window.handle(), TIMER, 100, nullptr);
  const std::string outer = runCaptured(child("lines 3 400 outer"));
  EXPECT_EQ(innerRuns, 1);
  EXPECT_EQ(inner, "inner 1\r\ninner 2\r\n");
  EXPECT_EQ(outer, "outer 1\r\nouter 2\r\nouter 3\r\n");
}

// Runs cancelled from a timer handler nested in their wait. The programs run
// as copies of the helper child named cancelme.exe, so that the handler finds
// them all, grandchildren too, by image name. Each case runs with the tools
// held by a job object and with the fallback by parent process id.
class CancelledRun : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr UINT_PTR OUTER = 1, CANCEL = 2;
  static constexpr const char* IMAGE = "cancelme.exe";

  void SetUp() override {
    proc::ToolJob::refuseJobsForTesting(GetParam());
    dir = proctest::freshTempDir("cancel");
    copy = dir + IMAGE;
    ASSERT_TRUE(CopyFileA(proctest::childPath().c_str(), copy.c_str(), FALSE));
  }
  void TearDown() override {
    proc::ToolJob::refuseJobsForTesting(false);
    for (const win::AutoHandle& h : seen) {
      TerminateProcess(h.get(), 0);
      WaitForSingleObject(h.get(), 5000);
    }
    seen.clear();
    DeleteFileA(copy.c_str());
    RemoveDirectoryA(dir.c_str());
  }

  // Once `count` copies run: holds a handle to each, cancels, and notes when.
  void cancelWhenRunning(size_t count) {
    const std::vector<uint32_t> ids = proc::processIdsOf(IMAGE);
    if (ids.size() < count) return;
    KillTimer(window.handle(), CANCEL);
    for (uint32_t id : ids) {
      win::AutoHandle h(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
      if (h) seen.push_back(std::move(h));
    }
    cancelAccepted = proc::cancelCapturedRun();
    cancelledAt = GetTickCount();
  }
  void expectAllEnded(size_t count) {
    EXPECT_EQ(seen.size(), count);
    for (const win::AutoHandle& h : seen) EXPECT_EQ(WaitForSingleObject(h.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(proc::processIdsOf(IMAGE).empty());
  }

  proctest::TestWindow window;
  std::string dir, copy;
  std::vector<win::AutoHandle> seen;
  bool cancelAccepted = false;
  DWORD cancelledAt = 0;
};

TEST_P(CancelledRun, EndsTheToolAndItsChildAndReturnsPromptly) {
  window.onMessage = [&](UINT message, WPARAM id, LPARAM) {
    if (message == WM_TIMER && id == CANCEL) cancelWhenRunning(2);
  };
  SetTimer(window.handle(), CANCEL, 100, nullptr);
  // cmd.exe, the tool, and the tool's own child: all three must end.
  const proc::CapturedRun run = proc::runCapturedWithExitCode(copy + " spawn 20000 20000");
  const DWORD returnedAt = GetTickCount();
  KillTimer(window.handle(), CANCEL);
  ASSERT_TRUE(cancelAccepted);
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.cancelled);
  EXPECT_EQ(run.exitCode, proc::CANCELLED_EXIT_CODE);
  EXPECT_EQ(run.output.rfind("pid=", 0), 0u) << run.output;
  // Far below the 20 s the programs would have run.
  EXPECT_LT(returnedAt - cancelledAt, 5000u);
  expectAllEnded(2);
  // The next run is not cancelled.
  const proc::CapturedRun next = proc::runCapturedWithExitCode(child("exit 3"));
  EXPECT_FALSE(next.cancelled);
  EXPECT_EQ(next.exitCode, 3u);
}

TEST_P(CancelledRun, EndsTheNestedRunAndTheOneAroundIt) {
  proc::CapturedRun inner;
  window.onMessage = [&](UINT message, WPARAM id, LPARAM) {
    if (message != WM_TIMER) return;
    if (id == OUTER) {
      KillTimer(window.handle(), OUTER);
      SetTimer(window.handle(), CANCEL, 100, nullptr);
      inner = proc::runCapturedWithExitCode(copy + " sleep 20000");
    } else if (id == CANCEL) {
      cancelWhenRunning(2);
    }
  };
  SetTimer(window.handle(), OUTER, 100, nullptr);
  const proc::CapturedRun outer = proc::runCapturedWithExitCode(copy + " sleep 20000");
  const DWORD returnedAt = GetTickCount();
  KillTimer(window.handle(), CANCEL);
  ASSERT_TRUE(cancelAccepted);
  EXPECT_TRUE(inner.cancelled);
  EXPECT_TRUE(outer.cancelled);
  EXPECT_LT(returnedAt - cancelledAt, 5000u);
  expectAllEnded(2);
}

// The run's own processes, which Ghost's window is looked for among: a copy
// of the same program running outside the run is never one of them.
TEST_P(CancelledRun, ProcessIdsAreTheRunsOwn) {
  std::string line = copy + " sleep 60000";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION raw{};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &raw));
  const win::AutoHandle other(raw.hProcess), otherThread(raw.hThread);
  const DWORD otherId = raw.dwProcessId;
  std::vector<uint32_t> during;
  uint32_t own = 0;
  window.onMessage = [&](UINT message, WPARAM id, LPARAM) {
    if (message != WM_TIMER || id != CANCEL) return;
    during = proc::capturedRunProcessIds();
    for (uint32_t image : proc::processIdsOf(IMAGE)) {
      if (image != otherId && std::find(during.begin(), during.end(), image) != during.end()) {
        own = image;
      }
    }
    if (own) cancelWhenRunning(2);
  };
  SetTimer(window.handle(), CANCEL, 50, nullptr);
  EXPECT_TRUE(proc::capturedRunProcessIds().empty());
  const proc::CapturedRun run = proc::runCapturedWithExitCode(copy + " sleep 20000");
  KillTimer(window.handle(), CANCEL);
  EXPECT_TRUE(run.cancelled);
  EXPECT_NE(own, 0u);
  EXPECT_EQ(std::find(during.begin(), during.end(), otherId), during.end());
  EXPECT_TRUE(proc::capturedRunProcessIds().empty());
  TerminateProcess(other.get(), 0);
  WaitForSingleObject(other.get(), 5000);
}

INSTANTIATE_TEST_SUITE_P(HeldBy, CancelledRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ParentTree" : "JobObject";
                         });

}  // namespace
