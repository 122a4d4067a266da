#pragma once
// Petrol mode: a Port object with an IEvents sink that answers the
// register's requests from an answers file and reports each request with
// its answer.
#include <atomic>
#include <functional>
#include <optional>

#include "cli/cliAnswers.h"
#include "cli/cliContext.h"
#include "platform/Sync.h"

namespace cliListen {

using cliContext::TContext;

// One served request: {"Request": kind, "Fields": {...}, "Answer": {...}}.
using TPrinter = std::function<void(const cliOutput::Json& record)>;
// The text form of a record, one line.
std::string RecordLine(const cliOutput::Json& record);

// Listens while it lives: the Port object on the given port (the current
// device's settings when not given), its port open and the sink connected.
class TListener {
public:
  TListener(const cliAnswers::TAnswers& answers, TPrinter printer, std::optional<int> port,
            std::optional<int> baud);
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  int PortNumber() const { return FPortNumber; }
  int BaudRate() const { return FBaudRate; }
  int Served() const { return FServed; }
  // Waits until count requests have been served; false after timeoutMs.
  bool WaitServed(int count, std::uint32_t timeoutMs);

private:
  TComPtr<ZelvoDrv_TLB::IPortSettings> FPort;
  TComPtr<IUnknown> FSink;
  DWORD FCookie = 0;
  int FPortNumber = 0, FBaudRate = 0;
  std::atomic<int> FServed{0};
  TEvent FServedEvent{false};
};

void Listen(TContext& c);

}  // namespace cliListen
