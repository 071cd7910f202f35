#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "proc/message_pump_win.h"
#include "proc/tool_job_win.h"
#include "util/late_bound_win.h"
#include "util/redirection_win.h"
#include "util/text_code_win.h"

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

// Completion keys of the job's port: the job's own messages, and the owner's
// request that the watching thread end.
constexpr ULONG_PTR JOB_KEY = 1;
constexpr ULONG_PTR STOP_KEY = 2;

// The id of the process that started this one; 0 when unknown.
DWORD parentIdOf(HANDLE process) {
  const auto query = win::lateBound<decltype(&NtQueryInformationProcess)>(
      "ntdll.dll", "NtQueryInformationProcess");
  PROCESS_BASIC_INFORMATION basic{};
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
    return 0;
  }
  return static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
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
    return;
  }
  watch();
}

ToolJob::~ToolJob() {
  stopWatching();
  // The job's handle closes after this and ends what it holds; the fallback
  // tree has no such handle.
  if (!held_.empty()) endAll(1);
}

void ToolJob::watch() {
  // Before the first start, so that every process of the job is seen.
  port_.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  empty_.reset(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  if (!port_ || !empty_) return;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
  association.CompletionKey = reinterpret_cast<void*>(JOB_KEY);
  association.CompletionPort = port_.get();
  if (SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &association,
                              sizeof(association))) {
    watcher_.reset(CreateThread(nullptr, 0, watchLoop, this, 0, nullptr));
  }
  // Without the thread nothing would tell the event of the job's processes.
  if (!watcher_) empty_.reset();
}

void ToolJob::stopWatching() {
  if (!watcher_) return;
  PostQueuedCompletionStatus(port_.get(), 0, STOP_KEY, nullptr);
  WaitForSingleObject(watcher_.get(), INFINITE);
  watcher_.reset();
}

void ToolJob::notifyOnEnd(HWND window, UINT message) {
  endMessage_ = message;
  endWindow_ = window;
}

DWORD WINAPI ToolJob::watchLoop(void* self) {
  ToolJob& tools = *static_cast<ToolJob*>(self);
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* detail = nullptr;
    if (!GetQueuedCompletionStatus(tools.port_.get(), &message, &key, &detail, INFINITE)) {
      if (!detail) return 0;  // the port itself failed
      continue;
    }
    if (key == STOP_KEY) return 0;
    if (key != JOB_KEY) continue;
    // The job's messages carry a process id where the pointer would be.
    const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
    if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
      ResetEvent(tools.empty_.get());
      tools.takeNewcomer(id);
    } else if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      SetEvent(tools.empty_.get());
    } else if (message == JOB_OBJECT_MSG_EXIT_PROCESS ||
               message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
      // Posted, never sent: the window thread may be waiting for this owner.
      const HWND window = tools.endWindow_;
      if (window) PostMessageA(window, tools.endMessage_, 0, static_cast<LPARAM>(id));
    }
  }
}

void ToolJob::takeNewcomer(DWORD id) {
  // Taken at once, while the process is new: the handle keeps its id and its
  // exit code after it has ended. Under Wine its image name cannot be read
  // yet (error 6 until the process has started to run); its parent can.
  win::AutoHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
  if (!process) return;
  // An id whose process ended and was reused before it could be opened is
  // not the job's.
  BOOL inJob = FALSE;
  if (!IsProcessInJob(process.get(), job_.get(), &inJob) || !inJob) return;
  Held seen;
  seen.id = id;
  seen.parentId = parentIdOf(process.get());
  seen.created = creationTime(process.get());
  seen.process = std::move(process);
  const std::lock_guard<std::mutex> hold(seenLock_);
  seen_.push_back(std::move(seen));
}

std::vector<ToolJob::Member> ToolJob::members() {
  std::vector<Member> all;
  {
    const std::lock_guard<std::mutex> hold(seenLock_);
    for (const Held& h : seen_) all.push_back({h.process.get(), h.id, h.parentId});
  }
  for (const Held& h : held_) all.push_back({h.process.get(), h.id, h.parentId});
  return all;
}

bool ToolJob::start(const text::Text& applicationName, const text::Text& commandLine,
                    bool inheritHandles, DWORD creationFlags, const char* workingDirectory,
                    STARTUPINFOA* startup, ProcessInfo* created, const std::wstring* environment) {
  const bool resume = (creationFlags & CREATE_SUSPENDED) == 0;
  const DWORD flags = creationFlags | CREATE_SUSPENDED | (ownConsoles ? CREATE_NO_WINDOW : 0) |
                      (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  // CreateProcessW takes the block as void*; it only reads it.
  std::wstring block = environment ? *environment : std::wstring();
  ProcessInfo child;
  // Wide, so that a path reaches the program intact on any system code page.
  const std::wstring application = text::wide(applicationName);
  const std::wstring directory = workingDirectory ? text::wide(workingDirectory) : std::wstring();
  STARTUPINFOW wideStartup{};
  if (startup) {
    // The callers set flags, handles and the window's show state; the strings
    // are left to the system (an inherited desktop).
    wideStartup.cb = sizeof wideStartup;
    wideStartup.dwFlags = startup->dwFlags;
    wideStartup.wShowWindow = startup->wShowWindow;
    wideStartup.hStdInput = startup->hStdInput;
    wideStartup.hStdOutput = startup->hStdOutput;
    wideStartup.hStdError = startup->hStdError;
  }
  const auto create = [&](DWORD extra) {
    // CreateProcessW may write into the command line, so it gets a fresh copy
    // each time.
    std::wstring line = text::wide(commandLine);
    line.push_back(L'\0');
    PROCESS_INFORMATION raw{};
    // The system's programs by their System32 path are the 64-bit ones on a
    // 64-bit Windows: redirection goes off for this one call, never longer
    // (the program's own 32-bit DLLs must still be found).
    const win::RedirectionOff off;
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), &line[0], nullptr,
                        nullptr, inheritHandles ? TRUE : FALSE, flags | extra,
                        environment ? &block[0] : nullptr,
                        workingDirectory ? directory.c_str() : nullptr,
                        startup ? &wideStartup : nullptr, &raw)) {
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
  root.parentId = GetCurrentProcessId();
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
      child.parentId = parent;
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
    // The event may still tell of an earlier empty job that the thread has
    // not yet heard was joined since: the count above decides. The slice
    // only bounds the wait should the port's word never come.
    if (empty_) {
      waitDispatching(empty_.get(), std::min<DWORD>(left, 250));
    } else {
      pumpFor(std::min<DWORD>(left, 20));
    }
  }
}

}  // namespace proc
