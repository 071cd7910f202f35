#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "proc/message_pump_win.h"
#include "proc/tool_job_win.h"

namespace proc {

namespace {

bool jobsRefused = false;
bool ownConsoles = false;

// How a child gets into a job on this system, found by the first start that
// needed to know. The answer cannot change while this program runs: it
// depends on the job this program itself was started in.
enum class Way { unknown, plain, breakaway, none };
Way jobWay = Way::unknown;

// Rounds of looking for descendants while ending them: a parent not yet ended
// may start another child meanwhile.
constexpr int KILL_ROUNDS = 5;

ULONGLONG creationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool hasEnded(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

struct Entry {
  DWORD id;
  DWORD parent;
};

std::vector<Entry> processEntries() {
  std::vector<Entry> entries;
  win::AutoHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return entries;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot.get(), &entry); more;
       more = Process32Next(snapshot.get(), &entry)) {
    entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  }
  return entries;
}

// Dispatches messages for up to ms, returning early when one comes.
void pumpFor(DWORD ms) {
  dispatchPendingMessages();
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
  dispatchPendingMessages();
}

}  // namespace

void ToolJob::refuseJobsForTesting(bool refuse) { jobsRefused = refuse; }

void ToolJob::giveChildrenTheirOwnConsole() { ownConsoles = true; }

ToolJob::ToolJob() {
  // Not inheritable: a child holding a copy would keep the job, and itself,
  // alive after this owner has closed its handle.
  job_.reset(CreateJobObjectA(nullptr, nullptr));
  if (!job_) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits))) {
    job_.reset();
  }
}

ToolJob::~ToolJob() {
  // The job's handle closes after this and ends what it holds; the fallback
  // tree has no such handle.
  if (!held_.empty()) endAll(1);
}

bool ToolJob::start(const text::Text& applicationName, const text::Text& commandLine,
                    bool inheritHandles, DWORD creationFlags, const char* workingDirectory,
                    STARTUPINFOA* startup, ProcessInfo* created) {
  const bool resume = (creationFlags & CREATE_SUSPENDED) == 0;
  const DWORD flags = creationFlags | CREATE_SUSPENDED | (ownConsoles ? CREATE_NO_WINDOW : 0);
  ProcessInfo child;
  const auto create = [&](DWORD extra) {
    // CreateProcessA may write into the command line, so it gets a fresh copy
    // each time.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    PROCESS_INFORMATION raw{};
    if (!CreateProcessA(applicationName.empty() ? nullptr : applicationName.c_str(), line.data(),
                        nullptr, nullptr, inheritHandles ? TRUE : FALSE, flags | extra, nullptr,
                        workingDirectory, startup, &raw)) {
      return false;
    }
    child.process.reset(raw.hProcess);
    child.thread.reset(raw.hThread);
    child.processId = raw.dwProcessId;
    child.threadId = raw.dwThreadId;
    return true;
  };
  const auto finish = [&] {
    if (resume) ResumeThread(child.thread.get());
    *created = std::move(child);
    started_ = true;
    return true;
  };
  const auto discard = [&] {
    // Suspended: it has run none of its own code.
    TerminateProcess(child.process.get(), 1);
    child = ProcessInfo();
  };

  if (job_ && !jobsRefused && jobWay != Way::none) {
    // Windows before 8 has no nested jobs: inside a job of its own, this
    // program's children can join ours only by breaking away from that one,
    // which that job must allow.
    for (const Way way : {Way::plain, Way::breakaway}) {
      if (jobWay != Way::unknown && jobWay != way) continue;
      if (!create(way == Way::breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0)) {
        // A program that cannot be started at all is no question of the way.
        if (way == Way::plain) return false;
        continue;
      }
      if (AssignProcessToJobObject(job_.get(), child.process.get())) {
        jobWay = way;
        return finish();
      }
      discard();
    }
    jobWay = Way::none;
  }

  if (!create(0)) return false;
  Held root;
  DuplicateHandle(GetCurrentProcess(), child.process.get(), GetCurrentProcess(),
                  root.process.receive(), 0, FALSE, DUPLICATE_SAME_ACCESS);
  root.id = child.processId;
  root.created = creationTime(child.process.get());
  held_.push_back(std::move(root));
  fallback_ = true;
  return finish();
}

bool ToolJob::holds(DWORD id, ULONGLONG created) const {
  for (const Held& h : held_) {
    if (h.id == id && h.created == created) return true;
  }
  return false;
}

void ToolJob::takeDescendants() {
  if (held_.empty()) return;
  const std::vector<Entry> entries = processEntries();
  const DWORD self = GetCurrentProcessId();
  // held_ grows while it is walked: each newcomer's children are looked for
  // too. A process the owner holds a handle to keeps its id, even after it has
  // ended, so a child naming it as parent is its child, or a child of an older
  // process with that id, which was created before it.
  for (size_t i = 0; i < held_.size(); ++i) {
    const DWORD parent = held_[i].id;
    const ULONGLONG parentCreated = held_[i].created;
    for (const Entry& e : entries) {
      if (e.parent != parent || e.id == self || e.id == 0 || e.id == parent) continue;
      win::AutoHandle process(
          OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, e.id));
      if (!process) continue;
      const ULONGLONG created = creationTime(process.get());
      if (created == 0 || created < parentCreated || holds(e.id, created)) continue;
      Held child;
      child.process = std::move(process);
      child.id = e.id;
      child.created = created;
      held_.push_back(std::move(child));
    }
  }
}

void ToolJob::track() {
  if (!held_.empty()) takeDescendants();
}

void ToolJob::endAll(UINT exitCode) {
  if (job_) TerminateJobObject(job_.get(), exitCode);
  if (held_.empty()) return;
  for (int round = 0; round < KILL_ROUNDS; ++round) {
    const size_t known = held_.size();
    takeDescendants();
    // held_ lists parents before their children: from its end, the deepest
    // go first.
    bool killed = false;
    for (size_t i = held_.size(); i-- > 0;) {
      if (hasEnded(held_[i].process.get())) continue;
      TerminateProcess(held_[i].process.get(), exitCode);
      killed = true;
    }
    if (!killed && held_.size() == known) break;
  }
}

std::vector<uint32_t> ToolJob::processIds() {
  std::vector<uint32_t> ids;
  if (job_) {
    // Room for the header and 255 ids; a job of this program's tools holds a
    // handful.
    union {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      char bytes[sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 255 * sizeof(ULONG_PTR)];
    } buffer{};
    buffer.list.NumberOfAssignedProcesses = 256;
    if (QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, &buffer, sizeof(buffer),
                                  nullptr) ||
        GetLastError() == ERROR_MORE_DATA) {
      for (DWORD i = 0; i < buffer.list.NumberOfProcessIdsInList; ++i) {
        ids.push_back(static_cast<uint32_t>(buffer.list.ProcessIdList[i]));
      }
    }
  }
  for (const Held& h : held_) {
    if (!hasEnded(h.process.get())) ids.push_back(h.id);
  }
  return ids;
}

bool ToolJob::terminate(UINT exitCode, DWORD timeoutMs) {
  endAll(exitCode);
  const DWORD start = GetTickCount();
  const auto remaining = [&]() -> DWORD {
    const DWORD spent = GetTickCount() - start;
    return spent >= timeoutMs ? 0 : timeoutMs - spent;
  };
  for (const Held& h : held_) {
    if (!waitDispatching(h.process.get(), remaining())) return false;
  }
  if (!job_) return true;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                   sizeof(accounting), nullptr)) {
      return false;
    }
    if (accounting.ActiveProcesses == 0) return true;
    const DWORD left = remaining();
    if (left == 0) return false;
    pumpFor(std::min<DWORD>(left, 20));
  }
}

}  // namespace proc
