// One command run hidden through the command interpreter, with everything it
// printed returned as one text. The wait runs on the window thread and keeps
// dispatching its messages, so timers fire and handlers run nested inside it.
#pragma once

#include <cstdint>
#include <vector>

#include "util/text.h"

namespace proc {

using text::Text;

struct CapturedRun {
  Text output;
  bool started = false;    // the interpreter could be started
  uint32_t exitCode = 0;   // the interpreter's; cmd /c ends with its command's
  bool cancelled = false;  // ended by cancelCapturedRun
};

// Exit code the processes of a cancelled run are ended with (ERROR_CANCELLED).
constexpr uint32_t CANCELLED_EXIT_CODE = 1223;

// The interpreter of every run and of the console session: cmd.exe of the
// system directory (given without a trailing backslash), by its full path.
// By a bare name CreateProcessA would take a cmd.exe beside this program or
// in the current folder first. On 64-bit Windows redirection is off around
// the start (ToolJob::start), so the path names the native cmd.exe there.
Text interpreterPath(const Text& systemDir);
// How the interpreter starts: its full path in quotes, then /d, so that no
// AutoRun command of the registry (the user's or the machine's) runs inside
// this elevated program's interpreter.
Text interpreterCommandLine(const Text& systemDir);

// The line handed to CreateProcessA: "prefix commandLine" when a prefix is
// given (tests: another program as the interpreter), otherwise
// interpreterCommandLine, " /c " and commandLine.
Text capturedCommandLine(const Text& commandLine, const Text& prefix, const Text& systemDir);

bool isNtFamily();

// Runs the line until the interpreter has ended and returns its standard
// output and standard error (one pipe) as read. The interpreter is started by
// its full path (none with a prefix, which names its program itself) in the
// system directory, whatever this process's current folder: no code-page conversion, each
// piece cut at its first NUL. The interpreter and every program it starts are
// held in one ToolJob for the run: programs that outlive the interpreter are
// not waited for but ended (and their end awaited) before the call returns.
// A quit message met while waiting stays queued.
CapturedRun runCapturedWithExitCode(const Text& commandLine, const Text& prefix = Text());
// The same for one program started by its full path, without the
// interpreter: no cmd.exe (and its console host) to start, nothing of the
// arguments read by cmd.exe's parser. The program gets "\"program\" arguments".
CapturedRun runProgramWithExitCode(const Text& program, const Text& arguments);
inline Text runCaptured(const Text& commandLine, const Text& prefix = Text()) {
  return runCapturedWithExitCode(commandLine, prefix).output;
}

// Ends every captured run in progress, innermost and outer ones alike (a
// handler run nested inside one run's wait may have started another): their
// interpreters and all the programs those started. Meant for a handler that
// runs inside the wait; each run then returns promptly with what was read,
// cancelled set and the exit code CANCELLED_EXIT_CODE. Runs started after
// the call are not affected. False when no run was in progress.
bool cancelCapturedRun();

// Ids of the processes the captured runs in progress hold (each run's
// interpreter, what it started and their children): the runs' own, whatever
// other processes of the same names run.
std::vector<uint32_t> capturedRunProcessIds();

}  // namespace proc
