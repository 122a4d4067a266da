/*
 * Provides the same functions and classes twice, for Win32 and for POSIX, with _WIN32 choosing the
 * half. The Windows half converts between UTF-8 and UTF-16 at the system calls and gives consoles
 * a stream buffer of their own; the POSIX half passes text through as it is. The console,
 * interrupt and stop objects change the state of the process or thread when made and undo it when
 * destroyed, so their lifetime is the period in which they work. Handlers for Ctrl+C reach the
 * rest only through globals.
 */
#include "cli/cliSystem.h"

#include <algorithm>
#include <iostream>

#ifdef _WIN32
#include "platform/SystemHeaders.h"
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/win/Win32.h"
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace cliSystem {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

using Win32::Utf8ToWide;
using Win32::WideToUtf8;

// GetConsoleMode fails for a pipe or a file, so its success is the test.
bool IsConsole(DWORD stdHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stdHandle), &mode) != 0;
}

// The length of the longest start of text that ends with a whole UTF-8
// sequence: a character cut by a flush waits for its other bytes.
std::size_t WholeSequences(const std::string& text) {
  const std::size_t size = text.size();
  // A sequence has at most 4 bytes, so the lead byte of an unfinished one is among the last 3.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
    const auto c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A text ending in D0 alone has length 2 > back 1, and that byte is held back; ending in D0 B4
    // it has back 2 and is whole.
    return length > back ? size - back : size;
  }
  return size;
}

// A stream buffer that writes UTF-8 text to a console as UTF-16, a line at a
// time (and at every flush), as a terminal's line buffering would.
class TConsoleBuf : public std::streambuf {
public:
  explicit TConsoleBuf(HANDLE console) : FConsole(console) {}
  ~TConsoleBuf() override { Flush(); }

protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    FPending.append(text, std::size_t(count));
    // Text without a line end stays in FPending until a later line end or flush. Returning 0 makes
    // the stream report the failure.
    if (std::memchr(text, '\n', std::size_t(count)) && !Flush()) return 0;
    return count;
  }
  // No put area is set, so single characters arrive here one by one. An eof argument carries no
  // character and only asks for a flush.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return Flush() ? traits_type::not_eof(c) : traits_type::eof();
    FPending.push_back(traits_type::to_char_type(c));
    if (traits_type::to_char_type(c) == '\n' && !Flush()) return traits_type::eof();
    return c;
  }
  int sync() override { return Flush() ? 0 : -1; }

private:
  bool Flush() {
    const std::size_t whole = WholeSequences(FPending);
    const std::wstring wide = Utf8ToWide(FPending.substr(0, whole));
    // Dropped before the write, so text the console refuses is not tried again.
    FPending.erase(0, whole);
    DWORD written = 0;
    // Nothing to write counts as success, for example when only half a character is pending.
    return wide.empty() || WriteConsoleW(FConsole, wide.data(), DWORD(wide.size()), &written, nullptr) != 0;
  }

  HANDLE FConsole;
  std::string FPending;
};

// One of std::cout, std::cerr on its console while this lives; the
// terminal sequences on (the progress bar clears its line with one).
class TConsoleStream {
public:
  TConsoleStream(std::ostream& stream, DWORD stdHandle)
      : FStream(stream), FHandle(GetStdHandle(stdHandle)), FBuf(FHandle) {
    GetConsoleMode(FHandle, &FMode);
    SetConsoleMode(FHandle, FMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    // Sends out what the old buffer still holds, so that it cannot appear after newer text.
    stream.flush();
    FOld = stream.rdbuf(&FBuf);
  }
  ~TConsoleStream() {
    // Flushed while FBuf is still in place and the mode still set. The old buffer must then
    // return, because the stream outlives FBuf.
    FStream.flush();
    FStream.rdbuf(FOld);
    SetConsoleMode(FHandle, FMode);
  }
  TConsoleStream(const TConsoleStream&) = delete;
  TConsoleStream& operator=(const TConsoleStream&) = delete;

private:
  std::ostream& FStream;
  // Stays declared before FBuf, which is constructed from it.
  HANDLE FHandle;
  DWORD FMode = 0;
  TConsoleBuf FBuf;
  std::streambuf* FOld = nullptr;
};

// "COM12" of "\\.\COM12" or "COM12"; empty for a path that names no device
// of the system's device namespace (a file, a drive).
std::wstring DeviceName(const std::string& path) {
  const std::string prefix = "\\\\.\\";
  const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
  // Checked without the prefix, so both "C:\a.txt" and "\\.\C:" give an empty name.
  if (name.empty() || name.find_first_of(":\\/") != std::string::npos) return {};
  return Utf8ToWide(name);
}

// The system's targets of a device name (all names with name empty), as the
// list QueryDosDevice fills; empty when there is none.
std::vector<std::wstring> DosDevices(const std::wstring& name) {
  std::vector<wchar_t> buffer(4096);
  for (;;) {
    const DWORD got = QueryDosDeviceW(name.empty() ? nullptr : name.c_str(), buffer.data(), DWORD(buffer.size()));
    if (got != 0) {
      std::vector<std::wstring> list;
      // The strings lie one after another, each with its own zero, and an empty one ends the list.
      for (const wchar_t* p = buffer.data(); p < buffer.data() + got && *p; p += std::wcslen(p) + 1)
        list.emplace_back(p);
      return list;
    }
    // The buffer doubles from 4096 characters; the last try is made with 8388608.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (1u << 22)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// N of a name "COM<N>" (either case); 0 for another name.
int ComNumber(const std::wstring& name) {
  if (name.size() < 4 || std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' ||
      std::towupper(name[2]) != L'M')
    return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    // Checked before the multiplication, so n never exceeds 1000009 and cannot overflow. "COM0"
    // also gives 0 and so counts as another name.
    if (name[i] < L'0' || name[i] > L'9' || n > 100000) return 0;
    n = n * 10 + (name[i] - L'0');
  }
  return n;
}

// A console control handler has no context of its own.
std::atomic<bool> CtrlCSeen{false};

// The system calls this on a thread of its own, hence the atomic flag. exchange returns the old
// value, so just the first Ctrl+C finds false and is taken; Ctrl+Break passes on.
BOOL WINAPI OnInterrupt(DWORD event) {
  // The second Ctrl+C goes on to the system's handler, which ends the program.
  return event == CTRL_C_EVENT && !CtrlCSeen.exchange(true);
}

// Shared by OnStop and TStopWait, so only one TStopWait may live at a time.
HANDLE StopEvent = nullptr;

BOOL WINAPI OnStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(StopEvent);
  return TRUE;
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // Starts at 1 to leave out the program's name. If the split fails, wide is null and the list
  // stays empty.
  for (int i = 1; wide && i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

struct TConsole::TState {
  std::unique_ptr<TConsoleStream> Out, Err;
};

TConsole::TConsole() : FState(std::make_unique<TState>()) {
  // Each stream is tested by itself, since one may be redirected while the other is still a
  // console.
  if (IsConsole(STD_OUTPUT_HANDLE)) FState->Out = std::make_unique<TConsoleStream>(std::cout, STD_OUTPUT_HANDLE);
  if (IsConsole(STD_ERROR_HANDLE)) FState->Err = std::make_unique<TConsoleStream>(std::cerr, STD_ERROR_HANDLE);
}

// Defaulted here, where TState is complete, as unique_ptr needs to delete it.
TConsole::~TConsole() = default;

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

bool ReadTerminalLine(std::string& line) {
  if (!StdinIsTerminal()) return static_cast<bool>(std::getline(std::cin, line));
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring wide;
  wchar_t c = 0;
  DWORD got = 0;
  // Enter arrives as CR LF: the CR is dropped and the LF ends the line.
  while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1 && c != L'\n')
    if (c != L'\r') wide.push_back(c);
  // An empty line leaves got at 1 and still counts as a line; a read that fails after some
  // characters delivers those.
  if (got != 1 && wide.empty()) return false;
  line = WideToUtf8(wide);
  return true;
}

void SetEnvironment(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

fs::path FilePath(const std::string& utf8) {
  // The char8_t string tells path that the text is UTF-8; plain char would be read in the system's
  // code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::vector<TSerialDevice> SerialDevices() {
  std::vector<std::pair<int, TSerialDevice>> found;
  for (const std::wstring& name : DosDevices({}))
    if (const int n = ComNumber(name)) {
      TSerialDevice device{"\\\\.\\COM" + std::to_string(n), {}};
      for (const std::wstring& target : DosDevices(name)) device.Aliases.push_back(WideToUtf8(target));
      found.push_back({n, std::move(device)});
    }
  // By number, so that COM2 comes before COM10.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TSerialDevice> devices;
  for (auto& [n, device] : found) devices.push_back(std::move(device));
  return devices;
}

bool IsSerialDevice(const std::string& path) {
  const std::wstring name = DeviceName(path);
  return !name.empty() && !DosDevices(name).empty();
}

std::string Canonical(const std::string& path) {
  const std::wstring name = DeviceName(path);
  // "com3", "COM3" and "\\.\COM3" all become "\\.\COM3", the form SerialDevices lists, so paths
  // can be compared as text.
  if (const int n = name.empty() ? 0 : ComNumber(name)) return "\\\\.\\COM" + std::to_string(n);
  return path;
}

struct TInterruptCatch::TState {};

TInterruptCatch::TInterruptCatch() {
  // The flag is global and may still be set from an earlier catch; it is cleared before the
  // handler can run.
  CtrlCSeen = false;
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

TInterruptCatch::~TInterruptCatch() { SetConsoleCtrlHandler(OnInterrupt, FALSE); }

bool TInterruptCatch::Interrupted() const { return CtrlCSeen; }

struct TStopWait::TState {};

TStopWait::TStopWait() {
  // A manual-reset event: once set it stays set, so each later Wait returns true as well. It must
  // exist before OnStop is installed.
  StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnStop, TRUE);
}

TStopWait::~TStopWait() {
  // The handler goes first, so that it does not set a closed handle.
  SetConsoleCtrlHandler(OnStop, FALSE);
  CloseHandle(StopEvent);
  StopEvent = nullptr;
}

// The thread's apartment takes the calls other threads make into its
// objects (a petrol-mode sink) while it waits.
bool TStopWait::Wait(int ms) {
  DWORD index = 0;
  // S_OK means the event was set; a timeout gives another code and so false.
  return CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS, DWORD(ms), 1, &StopEvent, &index) == S_OK;
}

#else

namespace {

// Set by the first Ctrl+C while a TInterruptCatch lives.
volatile std::sig_atomic_t InterruptSeen = 0;

// Does no more than set a sig_atomic_t, which is allowed inside a signal handler.
void OnInterrupt(int) { InterruptSeen = 1; }

bool IsCharDevice(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a character device counts as one.
  return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

// Needs argc of at least 1, or the range would start after its end.
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

struct TConsole::TState {};

TConsole::TConsole() = default;

TConsole::~TConsole() = default;

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool ReadTerminalLine(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

void SetEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

fs::path FilePath(const std::string& utf8) { return fs::path(utf8); }

std::vector<TSerialDevice> SerialDevices() {
  std::vector<TSerialDevice> found;
  std::error_code error;
  // With the error code given, a directory that cannot be opened yields no entries instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    const bool serial = name.rfind("ttyS", 0) == 0 || name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    if (serial && IsCharDevice(entry.path().string())) found.push_back({entry.path().string(), {}});
  }
  std::sort(found.begin(), found.end(), [](const TSerialDevice& a, const TSerialDevice& b) {
    // ttyS2 before ttyS10.
    return a.Path.size() != b.Path.size() ? a.Path.size() < b.Path.size() : a.Path < b.Path;
  });
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev/serial/by-id", error)) {
    // Resolves the link to a path such as /dev/ttyUSB0, which can be matched with the devices
    // found above.
    const std::string target = Canonical(entry.path().string());
    auto it = std::find_if(found.begin(), found.end(), [&](const TSerialDevice& d) { return d.Path == target; });
    // A target that the name test above passed over is added behind the sorted devices.
    if (it == found.end()) it = found.insert(found.end(), {target, {}});
    it->Aliases.push_back(entry.path().string());
  }
  return found;
}

bool IsSerialDevice(const std::string& path) { return IsCharDevice(path); }

std::string Canonical(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  // canonical fails for a path that does not exist, and the caller then gets its own text back.
  return error ? path : target.string();
}

struct TInterruptCatch::TState {
  struct sigaction Previous {};
};

TInterruptCatch::TInterruptCatch() : FState(std::make_unique<TState>()) {
  struct sigaction cancel {};
  cancel.sa_handler = OnInterrupt;
  // The system restores the default action as the first signal is delivered, so the second Ctrl+C
  // ends the program. Without SA_RESTART, a blocking call may return early with EINTR.
  cancel.sa_flags = SA_RESETHAND;
  sigemptyset(&cancel.sa_mask);
  // Cleared before the handler is installed, so a signal arriving right after is not lost.
  InterruptSeen = 0;
  sigaction(SIGINT, &cancel, &FState->Previous);
}

TInterruptCatch::~TInterruptCatch() { sigaction(SIGINT, &FState->Previous, nullptr); }

bool TInterruptCatch::Interrupted() const { return InterruptSeen != 0; }

// SIGINT and SIGTERM are taken by sigtimedwait on this thread; blocked
// before the port's thread starts, which inherits the mask.
struct TStopWait::TState {
  sigset_t Signals, Old;
};

TStopWait::TStopWait() : FState(std::make_unique<TState>()) {
  sigemptyset(&FState->Signals);
  sigaddset(&FState->Signals, SIGINT);
  sigaddset(&FState->Signals, SIGTERM);
  // Blocked signals stay pending until Wait takes them. The mask belongs to this thread, so the
  // object must be destroyed on the thread that made it.
  pthread_sigmask(SIG_BLOCK, &FState->Signals, &FState->Old);
}

// A signal that no Wait has taken is still pending and gets through once the old mask allows it.
TStopWait::~TStopWait() { pthread_sigmask(SIG_SETMASK, &FState->Old, nullptr); }

bool TStopWait::Wait(int ms) {
  // 1500 ms become 1 s and 500000000 ns; the nanoseconds must stay below one second.
  const timespec tick{ms / 1000, (ms % 1000) * 1000000L};
  // Returns the signal's number and takes it off the pending set, so one signal gives one true,
  // unlike the Windows event. A timeout gives -1, and so does an interruption by another signal,
  // which can end the wait early.
  return sigtimedwait(&FState->Signals, nullptr, &tick) > 0;
}

#endif

}  // namespace cliSystem
