// The persistent hidden command interpreter: lines typed into its input pipe,
// and a reader thread that copies all it prints into a text box, the sink.
// One session per process, created not started; its state is private to
// console_session_win.cpp.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/text.h"

namespace proc {

using text::Text;

// The sink never holds more than this many characters (UTF-16 units; the
// tools print ASCII, where each is one byte).
constexpr size_t SINK_LIMIT = 30000;

// Exit code the interpreter gets from stopSession.
constexpr UINT SESSION_EXIT_CODE = 3389;

// Posted to the sink window (startReader's) when a process of the session
// ends and when output has reached the sink: a reason for whoever waits on
// the session to look again at once, rather than at its next tick.
constexpr UINT WM_SESSION_NEWS = WM_APP + 0x40;

// The system directory without a trailing backslash, trimmed.
Text systemDirectory();

// The interpreter's process id; the running one's when started; 0 when no
// session could be started. The interpreter is cmd.exe of the system
// directory, by its full path and with /d (interpreterCommandLine), in the
// system directory.
// variables are set in the interpreter's environment (this program's, with
// them added or replacing any of the same name): a typed line names them as
// %NAME%, and cmd.exe expands them from its UTF-16 block, so a value reaches
// the tool intact whatever the code page. Ignored when a session runs.
using SessionVariables = std::vector<std::pair<Text, Text>>;
uint32_t startSession(const SessionVariables& variables = {});
// For tests: commandLine as the interpreter, its program searched for as
// CreateProcessA does. An empty working directory means this process's.
uint32_t startSession(const Text& commandLine, const Text& workingDirectory,
                      const SessionVariables& variables = {});

// The environment block of a child: the block current (UTF-16 "NAME=value"
// strings, each ended by a NUL, the block by one more) with variables added,
// an entry of the same name (case ignored) replaced, sorted by name as
// Windows keeps a block (case ignored; the "=C:" entries first).
std::wstring environmentBlockWith(const wchar_t* current, const SessionVariables& variables);

// The interpreter's code page for typed lines and its output, once started:
// the console's own (OEM). The lines the job types are ASCII; what else they
// carry comes through the environment.
UINT sessionCodePage();
// The bytes of line in codePage, or the message naming the first character
// that codePage cannot carry (bytes then undefined). 936 takes the program's
// bytes as they are.
Text linePieceRefusal(const Text& line, UINT codePage, std::string& bytes);
// What the last sendLine refused (it then returned 0), or empty.
Text sessionRefusal();
// Output bytes in codePage (936 or 0: as they are) as the program's text;
// a UTF-8 sequence cut at
// the end is left in undecoded.
Text programTextOf(UINT codePage, const std::string& bytes, std::string& undecoded);

// Bytes written to the interpreter's input (the trimmed line and CR LF); 4
// after "exit" (the session is stopped), 3 after "cls" (the system directory and
// ">" go to the sink as if printed); 0 without a session.
int32_t sendLine(const Text& line);

// Starts a reader thread that empties the sink, then appends every piece the
// interpreter prints. The sink is the control sinkControl of sinkWindow; its
// text limit must allow SINK_LIMIT bytes.
bool startReader(HWND sinkWindow, int sinkControl);

// Ends the interpreter with SESSION_EXIT_CODE, then every program it started
// (still running or left behind) and waits for their end, waits (dispatching
// window messages) for every reader to deliver what was printed and end, and
// releases the pipes. The session is stopped afterwards in every case; false
// when the interpreter or a program it started was still running and could
// not be ended.
bool stopSession();

// What became of the program the interpreter started for a typed line.
enum class ToolState { NotStarted, Running, Ended };
struct ToolStatus {
  ToolState state = ToolState::NotStarted;
  // Ended while the interpreter still ran: its exit code, which the
  // interpreter's %ERRORLEVEL% takes. An interpreter that has gone (killed)
  // leaves it unknown.
  bool exitCodeKnown = false;
  uint32_t exitCode = 0;
};
// The first process the interpreter itself started whose program file has
// the file name of program (case ignored): found among the session's own
// processes (its job object, or where none holds them the tree below the
// interpreter), never among the system's by name, and followed by the
// session's handle to it. NotStarted without a session.
ToolStatus sessionTool(const Text& program);

// Looks into the session, which only the functions above change.
// Whether a session runs: from a successful startSession until stopSession.
bool sessionStarted();
// The interpreter's process handle, which the session keeps; null without a
// session.
HANDLE sessionProcess();
// Whether a job object holds the interpreter and what it starts; false
// without a session.
bool sessionContained();
// Reader threads the session holds: stopSession waits for each and lets go.
size_t sessionReaderCount();

// Whether a sink holding currentLength bytes must be emptied before a chunk of
// chunkLength bytes is appended.
bool sinkOverflows(size_t currentLength, size_t chunkLength);

// Sink operations on the control of a window.
Text sinkText(HWND window, int control);
void setSinkText(HWND window, int control, const Text& t);
// Caret after the last character, scrolled into view, the text put in its place.
void appendToSink(HWND window, int control, const Text& t);
// One piece of output: emptied first when it would pass SINK_LIMIT, then appended.
void deliverToSink(HWND window, int control, const Text& chunk);

}  // namespace proc
