// The programs one run starts, held together so that they end together: a
// Windows job object that ends everything in it when its last handle closes,
// also when this program is killed (the system closes the handle then).
//
// Where a job cannot hold the children (Windows 7 when this program already
// runs inside a job that allows neither nesting nor breakaway), the owner
// remembers the processes it started and ends each one's tree of descendants
// by parent process id. That tree misses a descendant whose parent ended
// before the owner last looked (track() looks), and nothing ends the tree when
// this program is killed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "util/handle_win.h"
#include "util/text.h"

namespace proc {

// A started child: its handles, closed by their owners, and its ids.
struct ProcessInfo {
  win::AutoHandle process;
  win::AutoHandle thread;
  DWORD processId = 0;
  DWORD threadId = 0;
};

class ToolJob {
 public:
  // Creates the job object; without one every child goes the fallback way.
  ToolJob();
  // Ends everything it holds, without waiting.
  ~ToolJob();
  ToolJob(const ToolJob&) = delete;
  ToolJob& operator=(const ToolJob&) = delete;

  // CreateProcessA with the same arguments, the child held before it runs
  // (created suspended, assigned, then resumed unless creationFlags asks for
  // CREATE_SUSPENDED itself). The command line is copied here: CreateProcessA
  // may write into the one it is given. An empty applicationName passes none:
  // the line's first word is then searched for beside this program and in
  // the current folder before the system's, so the program's own starts name
  // a full path (tests may leave it empty). False, with created untouched,
  // when it could not be started.
  // A non-null environment is the child's whole block (UTF-16, each
  // "NAME=value" ended by a NUL, the block by one more); null: this
  // program's.
  bool start(const text::Text& applicationName, const text::Text& commandLine, bool inheritHandles,
             DWORD creationFlags, const char* workingDirectory, STARTUPINFOA* startup,
             ProcessInfo* created, const std::wstring* environment = nullptr);

  // Ends every process it holds with exitCode, without waiting.
  void endAll(UINT exitCode);
  // endAll, then waits, dispatching window messages, until every process it
  // held has really ended or timeoutMs has passed, woken by the port as the
  // job empties (no poll). True when they all ended.
  bool terminate(UINT exitCode, DWORD timeoutMs = 10000);

  // Fallback only: takes hold of the descendants alive now, so that they are
  // still found once their parents have ended. Cheap to call where a job
  // holds the children (it does nothing then).
  void track();

  // Whether a job object holds the children started so far (false before the
  // first start, and once any child had to go the fallback way).
  bool contained() const { return started_ && !fallback_; }

  // Ids of the processes it holds that have not ended (the job's, or in the
  // fallback the known tree).
  std::vector<uint32_t> processIds();

  // A process the owner knows of, by the owner's own handle to it (valid
  // while the owner lives): its end and exit code are read there, and a
  // process of someone else's never passes for it, whatever its name.
  struct Member {
    HANDLE process;
    DWORD id;
    DWORD parentId;
  };

  // Where the end of a process in the job is posted (wParam 0, lParam its
  // id); a null window stops the posts. A thread of the owner's follows the
  // job through its completion port: it takes hold of each process as it
  // joins and posts as each one ends. Nothing is posted in the fallback.
  void notifyOnEnd(HWND window, UINT message);
  // Every process seen so far in the job or in the fallback's tree, ended
  // ones too, in the order they were found.
  std::vector<Member> members();

  // For tests: every later start acts as if the job could not take the child.
  static void refuseJobsForTesting(bool refuse);

  // Once this program has attached to a console, every later child gets a
  // console of its own, without a window (CREATE_NO_WINDOW): otherwise a
  // console child shares ours, and the user's Ctrl+C would end Ghost or the
  // capture's cmd.exe before this program could cancel the job in order.
  static void giveChildrenTheirOwnConsole();

 private:
  struct Held {
    win::AutoHandle process;
    DWORD id = 0;
    ULONGLONG created = 0;
    DWORD parentId = 0;
  };
  bool holds(DWORD id, ULONGLONG created) const;
  void takeDescendants();
  void watch();
  static DWORD WINAPI watchLoop(void* self);
  void takeNewcomer(DWORD id);
  void stopWatching();

  win::AutoHandle job_;
  bool started_ = false;
  bool fallback_ = false;
  // Fallback: every process started or found below one, with a handle that
  // keeps its id from being reused.
  std::vector<Held> held_;
  // The job's port, its thread, and what the thread found (under the lock).
  win::AutoHandle port_;
  win::AutoHandle watcher_;
  // Set while the job holds no process, as the port last told.
  win::AutoHandle empty_;
  std::mutex seenLock_;
  std::vector<Held> seen_;
  std::atomic<HWND> endWindow_{nullptr};
  std::atomic<UINT> endMessage_{0};
};

}  // namespace proc
