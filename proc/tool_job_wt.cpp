#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "proc/test_support_win.h"
#include "proc/tool_job_win.h"
#include "util/handle_win.h"

namespace {

using proc::ToolJob;

// What a started child printed first: its "pid=N" line.
struct Started {
  win::AutoHandle process;
  DWORD id = 0;
  std::string firstLine;
};

// Starts line through starter (ToolJob::start or a plain CreateProcessA),
// with standard output into a pipe, and reads up to the first line break.
template <typename Starter>
Started startReading(const std::string& line, Starter starter) {
  Started s;
  SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
  win::AutoHandle readEnd, writeEnd;
  if (!CreatePipe(readEnd.receive(), writeEnd.receive(), &security, 0)) return s;
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();
  proc::ProcessInfo created;
  if (!starter(line, &startup, &created)) return s;
  s.process = std::move(created.process);
  s.id = created.processId;
  writeEnd.reset();
  char c = 0;
  DWORD got = 0;
  while (ReadFile(readEnd.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    if (c != '\r') s.firstLine += c;
  }
  return s;
}

DWORD pidFrom(const std::string& line) {
  return line.rfind("pid=", 0) == 0 ? static_cast<DWORD>(std::stoul(line.substr(4))) : 0;
}

win::AutoHandle watch(DWORD pid) {
  return win::AutoHandle(
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid));
}

bool alive(const win::AutoHandle& h) { return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT; }

// Every case runs twice: held by a job object, and the way taken where no job
// can hold the children (the tree of descendants by parent process id).
class ToolJobTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ToolJob::refuseJobsForTesting(GetParam()); }
  void TearDown() override { ToolJob::refuseJobsForTesting(false); }
  bool fallback() const { return GetParam(); }

  // A child that starts a grandchild (sleeping 60 s) and then lives on for
  // liveMs itself; the grandchild's handle is opened before anything ends.
  struct Family {
    Started child;
    win::AutoHandle grandchild;
    DWORD grandchildId = 0;
  };
  Family startFamily(ToolJob& tools, int liveMs) {
    Family f;
    f.child = startReading(
        proctest::childPath() + " spawn 60000 " + std::to_string(liveMs),
        [&](const std::string& line, STARTUPINFOA* startup, proc::ProcessInfo* created) {
          return tools.start("", line, true, 0, nullptr, startup, created);
        });
    f.grandchildId = pidFrom(f.child.firstLine);
    f.grandchild = watch(f.grandchildId);
    return f;
  }
};

TEST_P(ToolJobTest, TerminateEndsChildAndGrandchildAndWaitsForThem) {
  // A child still running, and one that has ended leaving its child behind.
  for (const int liveMs : {60000, 0}) {
    SCOPED_TRACE(liveMs);
    ToolJob tools;
    Family f = startFamily(tools, liveMs);
    ASSERT_TRUE(f.grandchild) << f.child.firstLine;
    EXPECT_EQ(tools.contained(), !fallback());
    if (liveMs == 0) {
      ASSERT_EQ(WaitForSingleObject(f.child.process.get(), 5000), WAIT_OBJECT_0);
    }
    tools.track();
    ASSERT_TRUE(alive(f.grandchild));
    std::vector<uint32_t> ids = tools.processIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), f.grandchildId), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), f.child.id) != ids.end(), liveMs != 0);

    EXPECT_TRUE(tools.terminate(77, 10000));
    // Ended already, not merely told to.
    EXPECT_EQ(WaitForSingleObject(f.grandchild.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(f.child.process.get(), 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(f.grandchild.get(), &code);
    EXPECT_EQ(code, 77u);
    EXPECT_TRUE(tools.processIds().empty());
    // Nothing left: a second terminate has nothing to wait for.
    EXPECT_TRUE(tools.terminate(78, 0));
  }
}

TEST_P(ToolJobTest, ClosingTheOwnerEndsEverythingInIt) {
  win::AutoHandle child, grandchild;
  {
    ToolJob tools;
    Family f = startFamily(tools, 60000);
    ASSERT_TRUE(f.grandchild) << f.child.firstLine;
    child = std::move(f.child.process);
    grandchild = std::move(f.grandchild);
  }
  EXPECT_EQ(WaitForSingleObject(grandchild.get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0);
}

TEST_P(ToolJobTest, AProgramThatCannotStartIsRefused) {
  ToolJob tools;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  proc::ProcessInfo created;
  EXPECT_FALSE(
      tools.start("", "Z:\\no\\such\\program_4711.exe x", false, 0, nullptr, &startup, &created));
  EXPECT_FALSE(created.process);
  EXPECT_FALSE(created.thread);
  EXPECT_TRUE(tools.processIds().empty());
  EXPECT_TRUE(tools.terminate(1, 0));
}

TEST_P(ToolJobTest, MembersAreItsOwnProcessesByTheirHandles) {
  // A copy of the same program outside the job, running all along.
  Started other =
      startReading(proctest::childPath() + " spawn 60000 60000",
                   [](const std::string& line, STARTUPINFOA* startup, proc::ProcessInfo* created) {
                     std::string copy = line;  // CreateProcessA may write into it
                     PROCESS_INFORMATION raw{};
                     if (!CreateProcessA(nullptr, &copy[0], nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, startup, &raw)) {
                       return false;
                     }
                     created->process.reset(raw.hProcess);
                     created->thread.reset(raw.hThread);
                     created->processId = raw.dwProcessId;
                     return true;
                   });
  ASSERT_TRUE(other.process);
  // Ended however the test ends.
  struct Ending {
    win::AutoHandle process;
    ~Ending() { TerminateProcess(process.get(), 0); }
  } otherChild{std::move(other.process)}, otherGrandchild{watch(pidFrom(other.firstLine))};

  ToolJob tools;
  // The child ends with its own code, leaving the grandchild.
  Family f = startFamily(tools, 0);
  ASSERT_TRUE(f.grandchild) << f.child.firstLine;
  ASSERT_EQ(WaitForSingleObject(f.child.process.get(), 5000), WAIT_OBJECT_0);
  std::vector<ToolJob::Member> members;
  const auto find = [&](DWORD id) {
    return std::find_if(members.begin(), members.end(),
                        [&](const ToolJob::Member& m) { return m.id == id; });
  };
  ASSERT_TRUE(proctest::pumpUntil([&] {
    tools.track();
    members = tools.members();
    return find(f.grandchildId) != members.end();
  }));
  ASSERT_NE(find(f.child.id), members.end());
  EXPECT_EQ(find(f.child.id)->parentId, GetCurrentProcessId());
  EXPECT_EQ(find(f.grandchildId)->parentId, f.child.id);
  // The owner's handles: the ended child's keeps its exit code.
  EXPECT_EQ(WaitForSingleObject(find(f.child.id)->process, 0), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(find(f.child.id)->process, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(WaitForSingleObject(find(f.grandchildId)->process, 0), WAIT_TIMEOUT);
  EXPECT_EQ(find(other.id), members.end());
  EXPECT_EQ(find(pidFrom(other.firstLine)), members.end());
}

INSTANTIATE_TEST_SUITE_P(HeldBy, ToolJobTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ParentTree" : "JobObject";
                         });

TEST(ToolJobOfAJobObject, EachEndIsPostedToTheWindowByItsId) {
  constexpr UINT ENDED = WM_APP + 7;
  proctest::TestWindow window;
  std::vector<LPARAM> ended;
  window.onMessage = [&](UINT message, WPARAM, LPARAM id) {
    if (message == ENDED) ended.push_back(id);
  };
  ToolJob tools;
  tools.notifyOnEnd(window.handle(), ENDED);
  Started child =
      startReading(proctest::childPath() + " exit 5",
                   [&](const std::string& line, STARTUPINFOA* startup, proc::ProcessInfo* created) {
                     return tools.start("", line, true, 0, nullptr, startup, created);
                   });
  ASSERT_TRUE(child.process);
  EXPECT_TRUE(proctest::pumpUntil([&] {
    return std::find(ended.begin(), ended.end(), static_cast<LPARAM>(child.id)) != ended.end();
  }));
}

TEST(ToolJobOfAKilledProgram, TheToolDiesWithIt) {
  // The program is killed as Task Manager would: no code of its own runs.
  Started holder = startReading(
      proctest::programDir() + "toolholder.exe \"" + proctest::childPath() + " sleep 60000\"",
      [](const std::string& line, STARTUPINFOA* startup, proc::ProcessInfo* created) {
        std::string copy = line;  // CreateProcessA may write into it
        PROCESS_INFORMATION raw{};
        if (!CreateProcessA(nullptr, &copy[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, startup,
                            &raw)) {
          return false;
        }
        created->process.reset(raw.hProcess);
        created->thread.reset(raw.hThread);
        created->processId = raw.dwProcessId;
        return true;
      });
  ASSERT_TRUE(holder.process);
  win::AutoHandle tool = watch(pidFrom(holder.firstLine));
  ASSERT_TRUE(tool) << holder.firstLine;
  ASSERT_TRUE(alive(tool));
  ASSERT_TRUE(TerminateProcess(holder.process.get(), 1));
  EXPECT_EQ(WaitForSingleObject(tool.get(), 5000), WAIT_OBJECT_0);
}

}  // namespace
