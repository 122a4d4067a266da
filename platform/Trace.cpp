#include "platform/Trace.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include "platform/win/Win32.h"
#define O_CLOEXEC _O_NOINHERIT
#else
#include <syslog.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CodePage.h"

namespace {

// The one debug-output channel of the process: the target named by
// ZELVO_TRACE, or a sink a test installed in its place.
class TTraceChannel {
public:
  TTraceChannel() { Reload(); }

  bool Enabled() const { return FEnabled.load(std::memory_order_relaxed); }

  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FSink) {
      FSink(line);
      return;
    }
    const std::string text = AnsiToUtf8(line);
    switch (FTarget) {
      case TTarget::None:
        break;
      case TTarget::Syslog:
#ifdef _WIN32
        Win32::DebugOutput(text);  // the system's debug output stands for the log there
#else
        syslog(LOG_DEBUG, "%s", text.c_str());
#endif
        break;
      case TTarget::Fd:
        WriteLine(text);
        break;
    }
  }

  void SetSink(TTraceSink sink) {
    std::lock_guard<std::mutex> lock(FLock);
    FSink = std::move(sink);
    UpdateEnabled();
  }

  void Reload() {
    std::lock_guard<std::mutex> lock(FLock);
    CloseTarget();
    const char* name = std::getenv("ZELVO_TRACE");
    const std::string target = name ? name : "";
    if (target == "stderr") {
      FTarget = TTarget::Fd;
      FFd = STDERR_FILENO;
    } else if (target == "syslog") {
      FTarget = TTarget::Syslog;
    } else if (!target.empty()) {
      FFd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      FOwnFd = FFd >= 0;
      FTarget = FOwnFd ? TTarget::Fd : TTarget::None;
      if (!FOwnFd) {
        std::fprintf(stderr, "ZELVO_TRACE: cannot open %s: %s\n", target.c_str(), std::strerror(errno));
      }
    }
    UpdateEnabled();
  }

private:
  enum class TTarget { None, Syslog, Fd };

  // One write per line, so that lines of several processes appending to the
  // same file do not interleave.
  void WriteLine(const std::string& text) {
    std::string line = text;
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(FFd, line.data() + done, line.size() - done);
      if (n <= 0) return;  // a trace line is not worth failing the caller
      done += static_cast<std::size_t>(n);
    }
  }

  void CloseTarget() {
    if (FOwnFd) ::close(FFd);
    FOwnFd = false;
    FFd = -1;
    FTarget = TTarget::None;
  }

  void UpdateEnabled() { FEnabled.store(FSink || FTarget != TTarget::None, std::memory_order_relaxed); }

  std::mutex FLock;
  TTraceSink FSink;
  TTarget FTarget = TTarget::None;
  int FFd = -1;
  bool FOwnFd = false;
  std::atomic<bool> FEnabled{false};
};

// Never destroyed: destructors of other static objects may still trace.
TTraceChannel& Channel() {
  static TTraceChannel* const channel = new TTraceChannel;
  return *channel;
}

}  // namespace

bool TraceEnabled() { return Channel().Enabled(); }

void OutputDebugString(const std::string& line) {
  TTraceChannel& channel = Channel();
  if (channel.Enabled()) channel.Write(line);
}

void SetTraceSink(TTraceSink sink) { Channel().SetSink(std::move(sink)); }

void ReloadTraceTarget() { Channel().Reload(); }
