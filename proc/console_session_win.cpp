#include <algorithm>
#include <atomic>
#include <cwctype>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "proc/captured_run.h"
#include "proc/console_session.h"
#include "proc/message_pump_win.h"
#include "proc/tool_job_win.h"
#include "util/handle_win.h"
#include "util/late_bound_win.h"
#include "util/text_code_win.h"

namespace proc {

namespace {

// The session's one lock, held by a reader while it runs; nobody else takes it.
class SessionLock {
 public:
  SessionLock() { InitializeCriticalSection(&section_); }
  ~SessionLock() { DeleteCriticalSection(&section_); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Holds the lock for its lifetime.
  class Held {
   public:
    explicit Held(SessionLock& lock) : section_(&lock.section_) { EnterCriticalSection(section_); }
    ~Held() { LeaveCriticalSection(section_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    CRITICAL_SECTION* section_;
  };

 private:
  CRITICAL_SECTION section_;
};

struct ConsoleSession {
  bool started = false;
  ProcessInfo processInfo;
  // Holds the interpreter and every program typed into it.
  std::unique_ptr<ToolJob> tools;
  SECURITY_ATTRIBUTES inputPipeSecurity{};
  win::AutoHandle inputReadEnd;   // the interpreter's standard input
  win::AutoHandle inputWriteEnd;  // sendLine writes here
  SECURITY_ATTRIBUTES outputPipeSecurity{};
  win::AutoHandle outputReadEnd;   // the reader reads here
  win::AutoHandle outputWriteEnd;  // the interpreter's standard output and error
  STARTUPINFOA startupInfo{};
  std::optional<SessionLock> lock;  // from startSession to stopSession
  HWND sinkWindow = nullptr;
  int sinkControl = 0;
  Text lastChunk;
  // Every reader started, so that stopSession can wait for each to end.
  std::vector<win::AutoHandle> readers;
  // Set when readers must give up reading output that still comes.
  std::atomic<bool> readersCut{false};
  // Message-only window of the window thread that carries out the readers'
  // changes to the sink.
  HWND sinkRelay = nullptr;
  bool stopping = false;
  // The process sessionTool found, by the handle the tools hold.
  HANDLE tool = nullptr;
  // The code page the interpreter reads typed lines in and prints in.
  UINT codePage = 0;
  // What the last line refused: the message naming the character.
  Text refusal;
};

// The one session of the process, created with it, not started.
ConsoleSession consoleSession;

// Messages of the sink relay; an append carries a heap-allocated Text.
constexpr UINT RELAY_CLEAR = WM_APP + 1;
constexpr UINT RELAY_APPEND = WM_APP + 2;
constexpr wchar_t RELAY_CLASS[] = L"ConsoleSinkRelay";

// How long stopSession lets a reader finish the output before it cuts the read
// off: a program the interpreter started may outlive it and hold the pipe open.
constexpr DWORD READER_GRACE_MS = 1000;

// How long stopSession waits for the programs typed into the interpreter to
// end once told to.
constexpr DWORD TOOLS_END_MS = 10000;

HWND sinkControlWindow(HWND window, int control) {
  return window ? GetDlgItem(window, control) : nullptr;
}

LRESULT CALLBACK relayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ConsoleSession& s = consoleSession;
  if (message == RELAY_CLEAR) {
    setSinkText(s.sinkWindow, s.sinkControl, Text());
    return 0;
  }
  if (message == RELAY_APPEND) {
    std::unique_ptr<Text> chunk(reinterpret_cast<Text*>(lParam));
    deliverToSink(s.sinkWindow, s.sinkControl, *chunk);
    if (s.sinkWindow) PostMessageW(s.sinkWindow, WM_SESSION_NEWS, 0, 0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND createRelay() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW relayClass{};
  if (!GetClassInfoW(instance, RELAY_CLASS, &relayClass)) {
    relayClass.lpfnWndProc = relayProc;
    relayClass.hInstance = instance;
    relayClass.lpszClassName = RELAY_CLASS;
    RegisterClassW(&relayClass);
  }
  return CreateWindowExW(0, RELAY_CLASS, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                         nullptr);
}

// The reader posts and never sends: a sent message would make it wait for the
// window thread, and the window thread may be waiting for it, directly
// (stopSession) or through a full pipe (a WriteFile in sendLine while the
// interpreter, blocked on its full output pipe, reads no input).
void postToRelay(UINT message, Text* chunk) {
  HWND relay = consoleSession.sinkRelay;
  while (!PostMessageW(relay, message, 0, reinterpret_cast<LPARAM>(chunk))) {
    if (!IsWindow(relay)) {
      delete chunk;
      return;
    }
    Sleep(10);  // the queue is full; the window thread is emptying it
  }
}

void flushRelay(HWND relay) {
  MSG msg;
  while (PeekMessageW(&msg, relay, RELAY_CLEAR, RELAY_APPEND, PM_REMOVE)) DispatchMessageW(&msg);
}

// The program file a process was started from; empty while it cannot be read
// (under Wine until the new process has begun to run).
Text programOf(HANDLE process) {
  const auto query =
      win::kernel32Export<decltype(&QueryFullProcessImageNameW)>("QueryFullProcessImageNameW");
  wchar_t path[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  if (!query || !query(process, 0, path, &length)) return Text();
  return text::narrow(path, length);
}

// The count actually written; 0 when the write fails.
DWORD writeBytes(HANDLE pipe, const Text& bytes) {
  DWORD written = 0;
  if (pipe) WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return written;
}

void waitForReaders(ConsoleSession& s) {
  for (win::AutoHandle& reader : s.readers) {
    if (waitDispatching(reader.get(), READER_GRACE_MS)) continue;
    s.readersCut = true;
    // XP and 2003 lack CancelSynchronousIo (the program refuses them before a
    // session starts). There a waiting read cannot be cut: the reader is left
    // to end when the pipe's last writer goes, and the read end's close below
    // waits for that read.
    const auto cancel = win::kernel32Export<decltype(&CancelSynchronousIo)>("CancelSynchronousIo");
    if (!cancel) continue;
    // Cancels a read that waits; one that had not begun yet is cut by the
    // next round.
    do {
      cancel(reader.get());
    } while (!waitDispatching(reader.get(), 100));
  }
  s.readers.clear();
  s.readersCut = false;
}

DWORD WINAPI readerLoop(void*) {
  ConsoleSession& s = consoleSession;
  const SessionLock::Held held(*s.lock);
  postToRelay(RELAY_CLEAR, nullptr);
  char buffer[260];
  DWORD got = 0;
  // A double-byte character split between two reads waits for its trail
  // byte: appended alone, the edit control would turn the lead byte into '?'
  // and swallow the byte after it, a CR, so its lines would no longer match
  // the text's CR LF pairs.
  Text rest;
  std::string undecoded;  // the start of a UTF-8 sequence cut by a read
  while (!s.readersCut && ReadFile(s.outputReadEnd.get(), buffer, sizeof(buffer), &got, nullptr) &&
         got > 0) {
    const std::string bytes(buffer, got);
    Text chunk = rest + programTextOf(s.codePage, undecoded + bytes, undecoded);
    const size_t whole = text::wholeCharactersLength(chunk);
    rest = chunk.substr(whole);
    chunk.resize(whole);
    if (chunk.empty()) continue;
    s.lastChunk = chunk;
    postToRelay(RELAY_APPEND, new Text(s.lastChunk));
  }
  if (!rest.empty()) postToRelay(RELAY_APPEND, new Text(rest));
  return 0;
}

}  // namespace

Text programTextOf(UINT codePage, const std::string& bytes, std::string& undecoded) {
  undecoded.clear();
  // GBK is the program's own text (0: another program than the interpreter,
  // tests): as it is, which keeps a split double-byte
  // character for wholeCharactersLength to hold back.
  if (codePage == 936 || codePage == 0) return bytes;
  if (codePage == CP_UTF8) {
    std::u32string chars;
    if (text::utf8Decode(bytes, chars, undecoded)) {
      std::u16string units;
      for (const char32_t c : chars) text::appendUtf16(units, c);
      return text::narrow(reinterpret_cast<const wchar_t*>(units.data()), units.size());
    }
    // Not UTF-8: a program that prints in its own code page, whatever the
    // console's. Read through the ANSI one.
    undecoded.clear();
    codePage = CP_ACP;
  }
  const int n =
      MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return Text();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &w[0], n);
  return text::narrow(w);
}

Text systemDirectory() {
  wchar_t buffer[260] = {};
  const UINT n = GetSystemDirectoryW(buffer, 260);
  return text::trim(text::narrow(buffer, n < 260 ? n : 0));
}

namespace {

Text cannotCarry(const Text& character) { return "路径中的字符" + character + "无法传给工具"; }

// The interpreter's console code page: a console's input code page starts
// as the OEM one. (Wine's interpreter without a console reads through the
// ANSI one, which under 936 is the OEM one too.) No "chcp 65001": the typed
// lines are ASCII, and under Windows 7 a console in 65001 breaks programs
// that print in it; Wine's cmd.exe without a console refuses it anyway.
UINT consoleCodePage() { return GetOEMCP(); }

// Frees what GetEnvironmentStringsW returned.
struct EnvironmentStrings {
  wchar_t* block = GetEnvironmentStringsW();
  EnvironmentStrings() = default;
  ~EnvironmentStrings() {
    if (block) FreeEnvironmentStringsW(block);
  }
  EnvironmentStrings(const EnvironmentStrings&) = delete;
  EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
};

// The name of an entry, upper-cased for comparison; "=C:=C:\x" is named "=C:".
std::wstring entryKey(const std::wstring& entry) {
  const size_t equals = entry.find(L'=', 1);
  std::wstring key = entry.substr(0, equals);
  for (wchar_t& c : key) c = static_cast<wchar_t>(towupper(c));
  return key;
}

uint32_t startSessionOf(const Text& applicationName, const Text& commandLine,
                        const Text& workingDirectory, bool interpreter,
                        const SessionVariables& variables) {
  ConsoleSession& s = consoleSession;
  if (!isNtFamily()) return 0;
  if (s.started) return s.processInfo.processId;

  s.inputPipeSecurity = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(s.inputReadEnd.receive(), s.inputWriteEnd.receive(), &s.inputPipeSecurity, 0)) {
    return 0;
  }
  s.outputPipeSecurity = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  CreatePipe(s.outputReadEnd.receive(), s.outputWriteEnd.receive(), &s.outputPipeSecurity, 0);
  // This process's own ends: an inherited copy of the input's write end would
  // keep the interpreter's input from ever ending.
  SetHandleInformation(s.inputWriteEnd.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(s.outputReadEnd.get(), HANDLE_FLAG_INHERIT, 0);

  GetStartupInfoA(&s.startupInfo);
  s.startupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  s.startupInfo.hStdInput = s.inputReadEnd.get();
  s.startupInfo.hStdOutput = s.outputWriteEnd.get();
  s.startupInfo.hStdError = s.outputWriteEnd.get();
  s.startupInfo.wShowWindow = SW_HIDE;

  std::wstring environment;
  if (!variables.empty()) {
    const EnvironmentStrings current;
    environment = environmentBlockWith(current.block, variables);
  }
  s.tools.reset(new ToolJob);
  if (!s.tools->start(applicationName, commandLine, true, 0,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &s.startupInfo,
                      &s.processInfo, variables.empty() ? nullptr : &environment)) {
    s.tools.reset();
    s.inputReadEnd.reset();
    s.inputWriteEnd.reset();
    s.outputReadEnd.reset();
    s.outputWriteEnd.reset();
    return 0;
  }
  // The interpreter has its copies; ours must not reach later children.
  SetHandleInformation(s.inputReadEnd.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(s.outputWriteEnd.get(), HANDLE_FLAG_INHERIT, 0);

  s.started = true;
  s.lock.emplace();
  // Another program (tests) takes the program's bytes as they are.
  s.codePage = interpreter ? consoleCodePage() : 0;
  return s.processInfo.processId;
}

}  // namespace

uint32_t startSession(const SessionVariables& variables) {
  const Text systemDir = systemDirectory();
  return startSessionOf(interpreterPath(systemDir), interpreterCommandLine(systemDir),
                        systemDir + "\\", true, variables);
}

uint32_t startSession(const Text& commandLine, const Text& workingDirectory,
                      const SessionVariables& variables) {
  return startSessionOf(Text(), commandLine, workingDirectory, false, variables);
}

std::wstring environmentBlockWith(const wchar_t* current, const SessionVariables& variables) {
  std::vector<std::wstring> entries;
  for (const auto& v : variables) entries.push_back(text::wide(v.first + "=" + v.second));
  const size_t added = entries.size();
  for (const wchar_t* p = current; p && *p; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    const std::wstring key = entryKey(entry);
    bool replaced = false;
    for (size_t i = 0; i < added; ++i) replaced = replaced || entryKey(entries[i]) == key;
    if (!replaced) entries.push_back(entry);
  }
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const std::wstring& a, const std::wstring& b) { return entryKey(a) < entryKey(b); });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // An empty block still needs its two NULs.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

int32_t sendLine(const Text& line) {
  ConsoleSession& s = consoleSession;
  if (!s.started) return 0;
  const Text trimmed = text::trim(line);
  if (!trimmed.empty()) {
    if (text::equalsIgnoreCase(trimmed, "exit")) {
      stopSession();
      return 4;
    }
    if (text::equalsIgnoreCase(trimmed, "cls")) {
      writeBytes(s.outputWriteEnd.get(), systemDirectory() + ">");
      return 3;
    }
  }
  std::string bytes;
  s.refusal = linePieceRefusal(trimmed, s.codePage, bytes);
  if (!s.refusal.empty()) return 0;
  return static_cast<int32_t>(writeBytes(s.inputWriteEnd.get(), bytes + "\r\n"));
}

Text sessionRefusal() { return consoleSession.refusal; }

UINT sessionCodePage() { return consoleSession.codePage; }

Text linePieceRefusal(const Text& line, UINT codePage, std::string& bytes) {
  bytes.clear();
  if (codePage == 936 || codePage == 0) {
    // The program's own bytes; 0: no session. A four-byte form is nothing
    // the interpreter could read.
    for (size_t i = 0; i < line.size();) {
      const text::TextPiece p = text::pieceAt(line, i);
      if (p.fourByte) return cannotCarry(line.substr(i, p.size));
      i += p.size;
    }
    bytes = line;
    return Text();
  }
  const std::wstring w = text::wide(line);
  const auto* u = reinterpret_cast<const char16_t*>(w.data());
  for (size_t i = 0, units = 1; i < w.size(); i += units) {
    const char32_t c = text::utf16At(u, w.size(), i, units);
    const Text one = text::narrow(w.data() + i, units);
    if (codePage == CP_UTF8) {
      std::string piece;
      if (c == text::NO_CHARACTER || !text::utf8Encode(std::u32string(1, c), piece))
        return cannotCarry(one);
      bytes += piece;
      continue;
    }
    BOOL usedDefault = FALSE;
    char piece[8];
    const int n =
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, w.data() + i, static_cast<int>(units),
                            piece, sizeof piece, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return cannotCarry(one);
    bytes.append(piece, static_cast<size_t>(n));
  }
  return Text();
}

bool startReader(HWND sinkWindow, int sinkControl) {
  ConsoleSession& s = consoleSession;
  s.sinkWindow = sinkWindow;
  s.sinkControl = sinkControl;
  if (!s.started || !s.lock) return false;
  if (!s.sinkRelay) s.sinkRelay = createRelay();
  if (!s.sinkRelay) return false;
  s.tools->notifyOnEnd(sinkWindow, WM_SESSION_NEWS);
  // A program that ended before the window was known is news as well.
  if (sinkWindow) PostMessageW(sinkWindow, WM_SESSION_NEWS, 0, 0);
  win::AutoHandle reader(CreateThread(nullptr, 0, readerLoop, nullptr, 0, nullptr));
  if (!reader) return false;
  s.readers.push_back(std::move(reader));
  return true;
}

bool stopSession() {
  ConsoleSession& s = consoleSession;
  // The wait below dispatches messages; a handler that stops the session again
  // meanwhile finds it busy.
  if (!s.started || s.stopping) return false;
  s.stopping = true;
  // Ended before its input is closed: on the end of its input the interpreter
  // could leave by itself, with another exit code. One that has ended already
  // (killed, crashed) counts as stopped: Windows refuses to terminate it.
  HANDLE interpreter = s.processInfo.process.get();
  bool ended = !interpreter || WaitForSingleObject(interpreter, 0) == WAIT_OBJECT_0;
  if (!ended && TerminateProcess(interpreter, SESSION_EXIT_CODE)) {
    ended = waitDispatching(interpreter, 2000);
  }
  // Then what it started: ImageX may still be capturing, a program typed
  // earlier may have been left behind.
  if (s.tools && !s.tools->terminate(SESSION_EXIT_CODE, TOOLS_END_MS)) ended = false;
  s.inputReadEnd.reset();
  s.inputWriteEnd.reset();
  // Without our write end the reader meets the end of the pipe once it has read
  // all the interpreter printed.
  s.outputWriteEnd.reset();
  waitForReaders(s);
  // Only now: closing a handle blocks while another thread's read on it waits.
  s.outputReadEnd.reset();
  if (s.sinkRelay) {
    flushRelay(s.sinkRelay);
    DestroyWindow(s.sinkRelay);
    s.sinkRelay = nullptr;
  }
  s.lock.reset();
  s.processInfo = ProcessInfo();
  s.tool = nullptr;
  s.tools.reset();
  s.refusal.clear();
  s.stopping = false;
  // Even an interpreter that could not be ended is let go: its input is
  // closed, so it leaves by itself (where a job held it, closing the job has
  // ended it), and the next job starts a new one.
  s.started = false;
  return ended;
}

ToolStatus sessionTool(const Text& program) {
  ConsoleSession& s = consoleSession;
  ToolStatus status;
  if (!s.started || !s.tools) return status;
  if (!s.tool) {
    s.tools->track();
    const Text wanted = text::fileNameOf(program);
    // The interpreter's children: the program and, from Windows 8 on and
    // under Wine, the interpreter's console host, which joins the job
    // whenever the interpreter gets round to it, before or after a line
    // typed at once.
    for (const ToolJob::Member& m : s.tools->members()) {
      if (m.parentId == s.processInfo.processId &&
          text::equalsIgnoreCase(text::fileNameOf(programOf(m.process)), wanted)) {
        s.tool = m.process;
        break;
      }
    }
    if (!s.tool) return status;
  }
  if (WaitForSingleObject(s.tool, 0) == WAIT_TIMEOUT) {
    status.state = ToolState::Running;
    return status;
  }
  status.state = ToolState::Ended;
  DWORD code = 0;
  // The process handle said it has ended: a code of 259 is its own, not
  // STILL_ACTIVE.
  if (WaitForSingleObject(s.processInfo.process.get(), 0) == WAIT_TIMEOUT &&
      GetExitCodeProcess(s.tool, &code)) {
    status.exitCodeKnown = true;
    status.exitCode = code;
  }
  return status;
}

bool sessionStarted() { return consoleSession.started; }

HANDLE sessionProcess() { return consoleSession.processInfo.process.get(); }

bool sessionContained() { return consoleSession.tools && consoleSession.tools->contained(); }

size_t sessionReaderCount() { return consoleSession.readers.size(); }

bool sinkOverflows(size_t currentLength, size_t chunkLength) {
  return currentLength + chunkLength > SINK_LIMIT;
}

Text sinkText(HWND window, int control) {
  HWND edit = sinkControlWindow(window, control);
  if (!edit) return Text();
  const int length = GetWindowTextLengthW(edit);
  if (length <= 0) return Text();
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(edit, buffer.data(), length + 1);
  return text::narrow(buffer.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

void setSinkText(HWND window, int control, const Text& t) {
  HWND edit = sinkControlWindow(window, control);
  if (edit) SetWindowTextW(edit, text::wide(t).c_str());
}

void appendToSink(HWND window, int control, const Text& t) {
  HWND edit = sinkControlWindow(window, control);
  if (!edit) return;
  // Selection positions count characters; the byte length is never smaller,
  // and the control clamps it to the end of the text.
  const WPARAM end = static_cast<WPARAM>(GetWindowTextLengthW(edit));
  SendMessageW(edit, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text::wide(t).c_str()));
}

void deliverToSink(HWND window, int control, const Text& chunk) {
  HWND edit = sinkControlWindow(window, control);
  if (!edit) return;
  // Counted in UTF-16 units, as the control counts its limit; the tools
  // print ASCII, where a unit is a byte.
  const int length = GetWindowTextLengthW(edit);
  if (sinkOverflows(length > 0 ? static_cast<size_t>(length) : 0, text::wide(chunk).size())) {
    SetWindowTextW(edit, L"");
  }
  appendToSink(window, control, chunk);
}

}  // namespace proc
