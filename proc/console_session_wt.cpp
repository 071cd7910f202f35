#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proc/console_session.h"
#include "proc/probes.h"
#include "proc/test_support_win.h"
#include "proc/tool_job_win.h"
#include "util/handle_win.h"
#include "util/text_code.h"
#include "util/text_code_win.h"

namespace {

using proctest::pumpUntil;

constexpr int SINK = 1002;

DWORD exitCodeOf(const win::AutoHandle& process) {
  WaitForSingleObject(process.get(), 5000);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

win::AutoHandle openProcess(DWORD access, DWORD pid) {
  return win::AutoHandle(OpenProcess(access, FALSE, pid));
}

class ConsoleSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { window.addEdit(SINK); }
  void TearDown() override {
    if (proc::sessionStarted()) proc::stopSession();
  }
  std::string sink() { return proc::sinkText(window.handle(), SINK); }
  bool sinkBecomes(const std::string& expected) {
    return pumpUntil([&] { return sink() == expected; });
  }
  // A session whose "interpreter" is the helper child copying its input to
  // its output, so the sink shows exactly what reached it.
  uint32_t startEchoSession() { return proc::startSession(proctest::childPath() + " echo", ""); }

  proctest::TestWindow window;
};

TEST_F(ConsoleSessionTest, NothingWorksWithoutASession) {
  EXPECT_EQ(proc::sendLine("dir"), 0);
  EXPECT_FALSE(proc::startReader(window.handle(), SINK));
  EXPECT_FALSE(proc::stopSession());
}

TEST_F(ConsoleSessionTest, SystemDirectoryHasNoTrailingBackslash) {
  const std::string dir = proc::systemDirectory();
  ASSERT_GT(dir.size(), 3u);
  EXPECT_EQ(dir[1], ':');
  EXPECT_NE(dir.back(), '\\');
  EXPECT_NE(GetFileAttributesA(dir.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ConsoleSessionTest, SecondStartReturnsTheRunningInterpreter) {
  const uint32_t pid = proc::startSession();
  ASSERT_NE(pid, 0u);
  const HANDLE first = proc::sessionProcess();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(proc::startSession(), pid);
  EXPECT_EQ(proc::sessionProcess(), first);
}

TEST_F(ConsoleSessionTest, InterpreterRunsTypedLinesAndStopGivesExitCode3389) {
  const uint32_t pid = proc::startSession();
  ASSERT_NE(pid, 0u);
  const win::AutoHandle watch = openProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, pid);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  EXPECT_EQ(proc::sessionReaderCount(), 1u);
  // What the interpreter printed, not the typed line some interpreters echo.
  EXPECT_EQ(proc::sendLine("echo typed_%OS%"), 17);
  EXPECT_TRUE(pumpUntil([&] { return sink().find("typed_Windows_NT") != std::string::npos; }))
      << sink();
  // The working directory defaults to the system directory.
  EXPECT_EQ(proc::sendLine("cd"), 4);
  EXPECT_TRUE(pumpUntil([&] {
    return text::find(sink(), proc::systemDirectory() + "\r\n", 1, true) != -1;
  })) << sink();

  EXPECT_TRUE(proc::stopSession());
  EXPECT_FALSE(proc::sessionStarted());
  EXPECT_EQ(proc::sessionProcess(), nullptr);
  EXPECT_EQ(proc::sessionReaderCount(), 0u);
  EXPECT_EQ(exitCodeOf(watch), proc::SESSION_EXIT_CODE);
  // The sink keeps its text after the stop.
  EXPECT_NE(sink().find("typed_Windows_NT"), std::string::npos);
  EXPECT_FALSE(proc::stopSession());
}

// On the console's code page (936 here), a typed Chinese and Latin text
// comes back into the sink as the program's text, and a character the
// session cannot carry is refused by name with nothing typed.
TEST_F(ConsoleSessionTest, InterpreterCarriesTheImageNameBothWays) {
  ASSERT_NE(proc::startSession(), 0u);
  const UINT cp = proc::sessionCodePage();
  EXPECT_EQ(cp, GetOEMCP());
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  const std::string echoed = "蓝岳Ghost镜像一键转换é";
  ASSERT_GT(proc::sendLine("echo [" + echoed + "]"), 0) << proc::sessionRefusal();
  EXPECT_TRUE(pumpUntil([&] { return sink().find("[" + echoed + "]\r\n") != std::string::npos; }))
      << cp << " " << sink();
  const std::string sharpS = text::fourByteOf(0xDF);
  EXPECT_EQ(proc::sendLine("echo " + sharpS), 0);
  EXPECT_EQ(proc::sessionRefusal(), "路径中的字符" + sharpS + "无法传给工具");
  EXPECT_TRUE(proc::stopSession());
}

// A value set at the start reaches a program through the interpreter's
// expansion of a typed ASCII line, with characters no ANSI code page holds
// together and cmd.exe's special characters kept literal inside the quotes;
// the next session, started without it, holds nothing of it.
TEST_F(ConsoleSessionTest, AVariableCarriesAPathTheLineCouldNot) {
  const std::string dir = proctest::freshTempDir("session_variables");
  const std::string file = dir + "café " + text::fourByteOf(0xDF) + " 蓝岳 (1) & ^x" +
                           text::fourByteOf(0x1F600) + ".txt";
  // An inherited variable of the same name is replaced, not kept.
  ASSERT_TRUE(SetEnvironmentVariableW(L"G2W_TARGET", L"stale"));
  ASSERT_NE(proc::startSession({{"G2W_TARGET", file}}), 0u);
  SetEnvironmentVariableW(L"G2W_TARGET", nullptr);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  ASSERT_GT(proc::sendLine("type nul>\"%G2W_TARGET%\""), 0) << proc::sessionRefusal();
  const std::wstring wideFile = text::wide(file);
  EXPECT_TRUE(pumpUntil([&] {
    return GetFileAttributesW(wideFile.c_str()) != INVALID_FILE_ATTRIBUTES;
  })) << sink();
  EXPECT_TRUE(proc::stopSession());
  DeleteFileW(wideFile.c_str());

  ASSERT_NE(proc::startSession(), 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  ASSERT_GT(proc::sendLine("if defined G2W_TARGET (echo [kept]) else echo [gone]"), 0);
  EXPECT_TRUE(pumpUntil([&] { return sink().find("[gone]\r\n") != std::string::npos; })) << sink();
  EXPECT_EQ(sink().find("[kept]\r\n"), std::string::npos);
  EXPECT_TRUE(proc::stopSession());
}

// The block of a child: added, replaced whatever the case, sorted by name with
// the drive entries first, two NULs at the end.
TEST(SessionEnvironment, BlockAddsReplacesAndSorts) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::wstring current;
    proc::SessionVariables variables;
    std::wstring expected;
  } cases[] = {
      {"added in order",
       L"=C:=C:\\x\0PATH=C:\\w\0TEMP=C:\\t\0\0"s,
       {{"G2W_NAME", "蓝岳"}, {"G2W_TARGET", "C:\\café\\" + text::fourByteOf(0xDF)}},
       L"=C:=C:\\x\0G2W_NAME=\x84dd\x5cb3\0G2W_TARGET=C:\\caf\xe9\\\xdf\0PATH=C:\\w\0"
       L"TEMP=C:\\t\0\0"s},
      {"one of the same name replaced",
       L"g2w_target=old\0Path=p\0\0"s,
       {{"G2W_TARGET", "new"}},
       L"G2W_TARGET=new\0Path=p\0\0"s},
      {"an empty block", L"\0"s, {{"G2W_NAME", "n"}}, L"G2W_NAME=n\0\0"s},
      {"nothing added", L"B=2\0A=1\0\0"s, {}, L"A=1\0B=2\0\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(proc::environmentBlockWith(c.current.c_str(), c.variables), c.expected);
  }
}

TEST(SessionText, LinesInEachCodePage) {
  struct Case {
    const char* name;
    UINT codePage;
    std::string line;
    std::string bytes;  // empty: refused
    std::string refused;
  } cases[] = {
      {"gbk as it is", 936, "echo 中é", "echo 中é", ""},
      {"gbk, four-byte form refused", 936, "a" + text::fourByteOf(0xDF), "",
       text::fourByteOf(0xDF)},
      {"utf-8 of gbk and four-byte", CP_UTF8, "中" + text::fourByteOf(0xDF), "\xE4\xB8\xAD\xC3\x9F",
       ""},
      {"1252 carries sharp s", 1252, "x" + text::fourByteOf(0xDF), "x\xDF", ""},
      {"1252 refuses chinese", 1252, "x中", "", "中"},
      {"437 refuses the euro", 437, text::fourByteOf(0x20AC), "", text::fourByteOf(0x20AC)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string bytes;
    const std::string refusal = proc::linePieceRefusal(k.line, k.codePage, bytes);
    if (k.refused.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(bytes, k.bytes);
    } else {
      EXPECT_EQ(refusal, "路径中的字符" + k.refused + "无法传给工具");
    }
  }
}

TEST(SessionText, OutputBecomesTheProgramsText) {
  std::string undecoded;
  // A UTF-8 sequence cut by a read waits for the next one.
  EXPECT_EQ(proc::programTextOf(CP_UTF8, "a\xC3\x9F\xE4\xB8", undecoded),
            "a" + text::fourByteOf(0xDF));
  EXPECT_EQ(undecoded, "\xE4\xB8");
  EXPECT_EQ(proc::programTextOf(CP_UTF8, undecoded + "\xAD", undecoded), "中");
  EXPECT_EQ(undecoded, "");
  EXPECT_EQ(proc::programTextOf(1252, "caf\xE9", undecoded), "caf\xA8\xA6");  // é in GBK
  EXPECT_EQ(proc::programTextOf(936, "\xD6\xD0", undecoded), "中");
}

TEST_F(ConsoleSessionTest, InterpreterIsTheSystemsWhateverTheCurrentFolder) {
  const proctest::CurrentFolderWithPlantedCmd plant;
  ASSERT_TRUE(plant.ready());
  ASSERT_EQ(proctest::exitCodeOfBareCmd(), proctest::PLANTED_CMD_EXIT_CODE);
  ASSERT_NE(proc::startSession(), 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  // The plant would have ended at once, printing nothing.
  EXPECT_EQ(proc::sendLine("echo real_%OS%"), 16);
  EXPECT_TRUE(pumpUntil([&] { return sink().find("real_Windows_NT") != std::string::npos; }))
      << sink();
  EXPECT_EQ(proc::sendLine("cd"), 4);
  EXPECT_TRUE(pumpUntil([&] {
    return text::find(sink(), proc::systemDirectory() + "\r\n", 1, true) != -1;
  })) << sink();
}

TEST_F(ConsoleSessionTest, AnInterpreterThatDiedCountsAsStoppedAndANewOneStarts) {
  const uint32_t first = proc::startSession();
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  {
    const win::AutoHandle killer = openProcess(PROCESS_TERMINATE | SYNCHRONIZE, first);
    ASSERT_TRUE(killer);
    ASSERT_TRUE(TerminateProcess(killer.get(), 1));
    ASSERT_EQ(WaitForSingleObject(killer.get(), 5000), WAIT_OBJECT_0);
  }

  proc::stopSession();  // Windows would refuse to terminate it
  EXPECT_FALSE(proc::sessionStarted());
  const uint32_t second = proc::startSession();
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  EXPECT_EQ(proc::sendLine("echo again_%OS%"), 17);
  EXPECT_TRUE(pumpUntil([&] { return sink().find("again_Windows_NT") != std::string::npos; }))
      << sink();
}

TEST_F(ConsoleSessionTest, ADoubleByteCharacterSplitBetweenReadsArrivesWhole) {
  ASSERT_NE(startEchoSession(), 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  // The reader reads 260 bytes at a time: the first read ends on the lead
  // byte of 啊 (B0 A1).
  const std::string straddling = std::string(259, 'a') + "啊";
  ASSERT_EQ(straddling.size(), 261u);
  proc::sendLine(straddling);
  proc::sendLine("[  42% ] Capturing progress");
  const std::string expected = straddling + "\r\n[  42% ] Capturing progress\r\n";
  EXPECT_TRUE(sinkBecomes(expected)) << sink().size();
  const std::string shown = sink();
  EXPECT_EQ(text::lineOf(shown, text::lineCount(shown) - 1), "[  42% ] Capturing progress");
}

TEST_F(ConsoleSessionTest, SentLinesAreTrimmedOfSpacesOnly) {
  ASSERT_NE(startEchoSession(), 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  struct Case {
    const char* line;
    int32_t written;
    const char* received;
  };
  const Case cases[] = {
      {"  dir  ", 5, "dir\r\n"},          {"", 2, "\r\n"},
      {"\tdir", 6, "\tdir\r\n"},          {"dir\t ", 6, "dir\t\r\n"},
      {"　中文　", 6, "中文\r\n"},  // full-width spaces
      {" exit now ", 10, "exit now\r\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(proc::sendLine(c.line), c.written) << c.line;
    expected += c.received;
    ASSERT_TRUE(sinkBecomes(expected)) << c.line << " gave " << sink();
  }
}

TEST_F(ConsoleSessionTest, ClsPrintsThePromptIntoTheSinkAndSendsNothing) {
  ASSERT_NE(startEchoSession(), 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  EXPECT_EQ(proc::sendLine(" Cls "), 3);
  const std::string prompt = proc::systemDirectory() + ">";
  EXPECT_TRUE(sinkBecomes(prompt)) << sink();
  EXPECT_EQ(proc::sendLine("x"), 3);
  EXPECT_TRUE(sinkBecomes(prompt + "x\r\n")) << sink();
}

TEST_F(ConsoleSessionTest, ExitStopsTheSessionAndSendsNothing) {
  const uint32_t pid = startEchoSession();
  ASSERT_NE(pid, 0u);
  const win::AutoHandle watch = openProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, pid);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  EXPECT_EQ(proc::sendLine("first"), 7);
  ASSERT_TRUE(sinkBecomes("first\r\n"));
  EXPECT_EQ(proc::sendLine("EXIT"), 4);
  EXPECT_FALSE(proc::sessionStarted());
  EXPECT_EQ(exitCodeOf(watch), proc::SESSION_EXIT_CODE);
  EXPECT_EQ(sink(), "first\r\n");
  EXPECT_EQ(proc::sendLine("again"), 0);
}

TEST_F(ConsoleSessionTest, StartsAgainAfterAStop) {
  const uint32_t first = proc::startSession();
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(proc::stopSession());
  const uint32_t second = startEchoSession();
  ASSERT_NE(second, 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  EXPECT_EQ(proc::sendLine("ok"), 4);
  EXPECT_TRUE(sinkBecomes("ok\r\n"));
}

TEST_F(ConsoleSessionTest, ReaderEmptiesTheSinkWhenItStarts) {
  proc::setSinkText(window.handle(), SINK, "old text");
  ASSERT_NE(startEchoSession(), 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  EXPECT_TRUE(sinkBecomes(""));
  EXPECT_EQ(proc::sendLine("new"), 5);
  EXPECT_TRUE(sinkBecomes("new\r\n"));
}

TEST_F(ConsoleSessionTest, OutputBeyondTheLimitStartsTheSinkAfresh) {
  ASSERT_NE(startEchoSession(), 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  // More than the input and output pipes hold at once: the window thread
  // blocks in the write until the interpreter has passed most of it on and
  // the reader has taken it, and must not wait for the window thread.
  const std::string line(40000, 'x');
  EXPECT_EQ(proc::sendLine(line + "y"), 40003);
  ASSERT_TRUE(pumpUntil(
      [&] { return proc::sinkText(window.handle(), SINK).find('y') != std::string::npos; }));
  const std::string s = sink();
  EXPECT_LE(s.size(), proc::SINK_LIMIT);
  // Emptied once: what stays is the rest of the 40003 bytes after it.
  EXPECT_GT(s.size(), 40003 - proc::SINK_LIMIT);
  EXPECT_EQ(s.substr(s.size() - 3), "y\r\n");
  EXPECT_EQ(s.find_first_not_of('x'), s.size() - 3);
}

// Run with the session held by a job object, and with the fallback by parent
// process id.
class ConsoleSessionStop : public ConsoleSessionTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    proc::ToolJob::refuseJobsForTesting(GetParam());
  }
  void TearDown() override {
    ConsoleSessionTest::TearDown();
    proc::ToolJob::refuseJobsForTesting(false);
  }
};

TEST_P(ConsoleSessionStop, EndsAProgramTheInterpreterStartedAndTheReader) {
  // The program still runs and holds the output pipe open: stopping ends it,
  // waits for its end, and the reader, meeting the pipe's end, ends too.
  const std::string dir = proctest::freshTempDir("holder");
  const std::string holder = dir + "pipeholder.exe";
  ASSERT_TRUE(CopyFileA(proctest::childPath().c_str(), holder.c_str(), FALSE));
  const uint32_t interpreterPid = proc::startSession();
  ASSERT_NE(interpreterPid, 0u);
  EXPECT_EQ(proc::sessionContained(), !GetParam());
  const win::AutoHandle interpreter =
      openProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, interpreterPid);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  proc::sendLine(holder + " sleep 60000");
  uint32_t holderPid = 0;
  ASSERT_TRUE(pumpUntil([&] { return (holderPid = proc::findProcessId("pipeholder.exe")) != 0; }));
  const win::AutoHandle left = openProcess(SYNCHRONIZE | PROCESS_TERMINATE, holderPid);
  ASSERT_TRUE(left);

  const DWORD start = GetTickCount();
  EXPECT_TRUE(proc::stopSession());
  // The reader was not cut off after its grace time: nothing held the pipe.
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ(proc::sessionReaderCount(), 0u);
  EXPECT_FALSE(proc::sessionContained());
  EXPECT_EQ(WaitForSingleObject(left.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(proc::findProcessId("pipeholder.exe"), 0u);
  EXPECT_EQ(exitCodeOf(interpreter), proc::SESSION_EXIT_CODE);
  TerminateProcess(left.get(), 0);
  WaitForSingleObject(left.get(), 5000);
  DeleteFileA(holder.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST_P(ConsoleSessionStop, EndsWhatADeadInterpreterLeftRunning) {
  const uint32_t interpreterPid = proc::startSession();
  ASSERT_NE(interpreterPid, 0u);
  ASSERT_TRUE(proc::startReader(window.handle(), SINK));
  proc::sendLine(proctest::childPath() + " spawn 60000 60000");
  ASSERT_TRUE(pumpUntil([&] { return sink().find("pid=") != std::string::npos; })) << sink();
  const std::string shown = sink();
  const DWORD grandchildPid = static_cast<DWORD>(std::stoul(shown.substr(shown.find("pid=") + 4)));
  const win::AutoHandle grandchild = openProcess(SYNCHRONIZE | PROCESS_TERMINATE, grandchildPid);
  ASSERT_TRUE(grandchild);
  {
    const win::AutoHandle killer = openProcess(PROCESS_TERMINATE | SYNCHRONIZE, interpreterPid);
    ASSERT_TRUE(TerminateProcess(killer.get(), 1));
    ASSERT_EQ(WaitForSingleObject(killer.get(), 5000), WAIT_OBJECT_0);
  }

  EXPECT_TRUE(proc::stopSession());
  EXPECT_EQ(WaitForSingleObject(grandchild.get(), 0), WAIT_OBJECT_0);
  TerminateProcess(grandchild.get(), 0);
}

// The program a typed line started, known by the session's own processes: a
// copy of the same program running outside the session all along (another
// servicing run's Dism.exe) is never taken for it.
TEST_P(ConsoleSessionStop, TheToolIsTheOneTheInterpreterStartedWhateverElseRuns) {
  const std::string dir = proctest::freshTempDir(GetParam() ? "sessiontool-tree" : "sessiontool");
  const std::string dism = dir + "Dism.exe";
  ASSERT_TRUE(CopyFileA(proctest::childPath().c_str(), dism.c_str(), FALSE));
  // Ended and its file removed however the test ends.
  struct Foreign {
    win::AutoHandle process;
    DWORD id = 0;
    std::string dir, file;
    ~Foreign() {
      if (process) TerminateProcess(process.get(), 0);
      if (process) WaitForSingleObject(process.get(), 5000);
      process.reset();
      DeleteFileA(file.c_str());
      RemoveDirectoryA(dir.c_str());
    }
  } foreign;
  foreign.dir = dir;
  foreign.file = dism;
  {
    std::string line = dism + " sleep 60000";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION raw{};
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &raw));
    foreign.process.reset(raw.hProcess);
    const win::AutoHandle thread(raw.hThread);
    foreign.id = raw.dwProcessId;
  }
  std::vector<LPARAM> ended;  // the process ids the session's news named
  window.onMessage = [&](UINT message, WPARAM, LPARAM lParam) {
    if (message == proc::WM_SESSION_NEWS && lParam != 0) ended.push_back(lParam);
  };
  const auto state = [&] { return proc::sessionTool(dism).state; };
  // The test's own look: the interpreter's child of that name.
  const auto childOf = [](DWORD parent) -> DWORD {
    const win::AutoHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
      if (entry.th32ParentProcessID == parent &&
          text::equalsIgnoreCase(entry.szExeFile, "Dism.exe"))
        return entry.th32ProcessID;
    }
    return 0;
  };

  struct Case {
    const char* what;
    const char* arguments;
    bool quick;            // ends before a look at the tree below the interpreter
    bool killInterpreter;  // while the program still runs
    bool codeKnown;
    uint32_t code;
  } cases[] = {
      {"runs, then ends", "lines 1 1500 done", false, false, true, 0},
      {"ends at once with a code", "exit 7", true, false, true, 7},
      {"the interpreter killed meanwhile", "lines 2 700 working", false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a job only the tree below the interpreter is looked at, now
    // and then: a program that came and went in between is never seen.
    if (c.quick && GetParam()) continue;
    EXPECT_EQ(state(), proc::ToolState::NotStarted);  // no session
    const uint32_t interpreterPid = proc::startSession();
    ASSERT_NE(interpreterPid, 0u);
    ASSERT_TRUE(proc::startReader(window.handle(), SINK));
    // The interpreter and, under Wine, its console host run; nothing typed.
    EXPECT_EQ(state(), proc::ToolState::NotStarted);
    ended.clear();
    proc::sendLine(dism + " " + c.arguments);
    DWORD own = 0;
    if (c.killInterpreter) {
      // Once the program is at work: under Wine a console program whose
      // interpreter is killed while it still starts up may never run.
      ASSERT_TRUE(pumpUntil([&] { return sink().find("working 1") != std::string::npos; }))
          << sink();
      ASSERT_EQ(state(), proc::ToolState::Running);
      const win::AutoHandle killer = openProcess(PROCESS_TERMINATE | SYNCHRONIZE, interpreterPid);
      ASSERT_TRUE(TerminateProcess(killer.get(), 1));
      ASSERT_EQ(WaitForSingleObject(killer.get(), 5000), WAIT_OBJECT_0);
    }
    ASSERT_TRUE(pumpUntil([&] {
      if (!own) own = childOf(interpreterPid);
      return state() == proc::ToolState::Ended;
    }));
    const proc::ToolStatus status = proc::sessionTool(dism);
    EXPECT_EQ(status.exitCodeKnown, c.codeKnown);
    if (c.codeKnown) {
      EXPECT_EQ(status.exitCode, c.code);
    }
    EXPECT_NE(own, foreign.id);
    EXPECT_EQ(WaitForSingleObject(foreign.process.get(), 0), WAIT_TIMEOUT);
    // With a job its end was news to the window at once, by its id.
    if (!GetParam() && !c.quick) {
      ASSERT_NE(own, 0u);
      EXPECT_TRUE(pumpUntil([&] {
        return std::find(ended.begin(), ended.end(), static_cast<LPARAM>(own)) != ended.end();
      })) << own
          << " not in " << ::testing::PrintToString(ended);
    }
    proc::stopSession();
  }
}

INSTANTIATE_TEST_SUITE_P(HeldBy, ConsoleSessionStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ParentTree" : "JobObject";
                         });

TEST(SinkRule, EmptiesOnlyWhenTheChunkWouldPassTheLimit) {
  struct Case {
    size_t current, chunk;
    bool overflows;
  };
  const Case cases[] = {
      {29990, 20, true}, {29990, 10, false}, {0, 30000, false},
      {0, 30001, true},  {30000, 0, false},  {30000, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proc::sinkOverflows(c.current, c.chunk), c.overflows) << c.current << "+" << c.chunk;
  }
}

TEST(SinkRule, RealEditControlHoldsExactlyTheLimit) {
  proctest::TestWindow window;
  window.addEdit(SINK);
  const HWND w = window.handle();
  // Printed output comes in lines; one line of 30000 bytes would make the
  // control's line wrapping the slow part of this test.
  std::string full;
  while (full.size() < 29990) full += std::string(98, 'a') + "\r\n";
  full.resize(29990);

  proc::setSinkText(w, SINK, full);
  ASSERT_EQ(proc::sinkText(w, SINK).size(), 29990u);
  proc::deliverToSink(w, SINK, std::string(20, 'b'));
  EXPECT_EQ(proc::sinkText(w, SINK), std::string(20, 'b'));

  proc::setSinkText(w, SINK, full);
  proc::deliverToSink(w, SINK, std::string(10, 'b'));
  EXPECT_EQ(proc::sinkText(w, SINK), full + std::string(10, 'b'));

  // Appending puts the text at the end, wherever the caret was.
  proc::setSinkText(w, SINK, "中文 ab");
  SendDlgItemMessageA(w, SINK, EM_SETSEL, 0, 0);
  proc::appendToSink(w, SINK, "进度");
  EXPECT_EQ(proc::sinkText(w, SINK), "中文 ab进度");
}

}  // namespace
