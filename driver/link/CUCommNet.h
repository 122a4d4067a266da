#pragma once
// What the network backends (CUCommNetPosix, CUCommNetWin32) share: the
// network port above a connected socket, and the rules of a connection.
// Over "tcp://HOST:PORT" the bytes go as they are (the line's speed is set
// on the converter), over "rfc2217://HOST:PORT" Telnet-framed with the
// port's line settings and modem lines sent to the far side's serial line.
// A backend connects (looking a host name up on every open) and supplies
// the socket's sends and receives and the event thread's wait on it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "driver/link/CUCommDevice.h"
#include "driver/link/CUCommOutput.h"
#include "driver/link/CUNetAddress.h"
#include "driver/link/CUTelnet.h"

namespace CUCommNet {

using namespace CUCommDevice;
using namespace CUNetAddress;

using Clock = std::chrono::steady_clock;

// A dead peer that sends no reset is noticed within about this long:
// keep-alive probes after this idle time, this far apart, this many; and a
// limit on how long written data may stay unacknowledged.
constexpr int KeepAliveIdleS = 10;
constexpr int KeepAliveIntervalS = 5;
constexpr int KeepAliveCount = 3;
constexpr unsigned UnackedTimeoutMs = 20000;

// The ms left until deadline; 0 once it has passed.
int RemainingMs(Clock::time_point deadline);

// The system's message for a socket's error number, for the trace.
std::string SocketText(int error);
// -3 "Порт недоступен: <the driver's text of a socket's error number>".
[[noreturn]] void RaiseSocketError(int error);

// Runs job on a thread of its own and waits up to timeoutMs for its result,
// so that a resolver that does not answer cannot hold an open beyond its
// time. nullopt when the time is up: the thread then finishes on its own
// and its result is discarded, so job must own what it uses.
template <typename T>
std::optional<T> WithinTime(std::function<T()> job, int timeoutMs) {
  struct TState {
    std::mutex Lock;
    std::condition_variable Done;
    std::optional<T> Result;
  };
  auto state = std::make_shared<TState>();
  std::thread([state, job = std::move(job)] {
    T result = job();
    std::lock_guard<std::mutex> lock(state->Lock);
    state->Result = std::move(result);
    state->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->Lock);
  if (!state->Done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->Result.has_value(); }))
    return std::nullopt;
  return std::move(state->Result);
}

// The addresses of a port's host, through lookup(host, service, hints)
// (getaddrinfo's, giving a record with its code as Rc): a literal address
// at once, a name within timeoutMs. nullopt when the time is up.
template <typename TAddresses, typename THints, typename TLookup>
std::optional<TAddresses> LookUpWithin(const TNetAddress& address, int timeoutMs, THints hints,
                                       int numericHost, TLookup lookup) {
  const std::string service = std::to_string(address.Port);
  const int flags = hints.ai_flags;
  hints.ai_flags = flags | numericHost;
  TAddresses literal = lookup(address.Host, service, hints);
  if (literal.Rc == 0) return literal;
  hints.ai_flags = flags;
  return WithinTime<TAddresses>([host = address.Host, service, hints, lookup] { return lookup(host, service, hints); },
                                timeoutMs);
}

class TNetDevice : public TCommDevice {
public:
  void Configure(const TLineSettings& settings) override;
  void Write(const std::string& data) override;
  int Read(void* buffer, int count) override;
  void SetModemLine(TModemLine line, bool on) override;
  TLineEvents WaitEvents() override;

protected:
  // Parses url; -3 with the reason on the trace when it is not a network
  // port's. port names the port on the trace.
  TNetDevice(const std::string& port, const std::string& url);

  const TNetAddress& Address() const { return FAddress; }
  // -3 with the reason on the trace. A socket's error number that made the
  // open fail is told after the message in the driver's words
  // (untError::SocketErrorText); 0 tells none.
  [[noreturn]] void Refuse(const std::string& reason, int error = 0) const;
  // The end of the backend's open, once the socket is connected and
  // watched: over RFC 2217 waits for the server's consent to the
  // COM-PORT-OPTION within timeoutMs (-3 when it refuses or stays silent);
  // then wakes the event thread for what came meanwhile.
  void Start(int timeoutMs);
  // The backend's close, before the socket goes: sends what the socket has
  // not taken yet (CUCommDevice::AwaitOutput); the system delivers the rest.
  void LetOutputLeave();

  // The socket's part, from the backend.
  struct TWoken {
    bool Input = false;  // bytes, or the far side's close or failure
    int Failure = 0;     // error number of a failed wait
  };
  // Waits up to timeoutMs (-1: no limit) for the socket (input, its close,
  // and room for output while watched) or WakeUp.
  virtual TWoken Wait(int timeoutMs) = 0;
  // As CUCommOutput's send: the bytes taken (0: none now), or -1 and error.
  virtual long long Send(const char* bytes, std::size_t count, int& error) = 0;
  // The bytes received, 0 once the far side has closed, or -1 and error
  // (0 when nothing waits now).
  virtual long long Receive(char* buffer, std::size_t size, int& error) = 0;
  // The connection failed: only WakeUp ends a wait from now on.
  virtual void Forget() = 0;
  // Whether room for output ends a wait (while written bytes wait).
  virtual void WatchOutput(bool on) = 0;

private:
  void Negotiate(int timeoutMs);
  // Takes what the socket has; false when the far side closed or the
  // socket failed (reason set).
  bool Collect(TLineEvents& found, std::string& reason);
  void Handle(const CUTelnet::TCommand& command, TLineEvents& found);
  // Ms until the far side's line has sent what was written (the end of
  // sending is not observable through the connection: the port reports it
  // when a UART at the port's rate would); 0 when it has.
  int WireMs();

  std::string FPort;
  std::string FUrl;
  TNetAddress FAddress;
  CUCommOutput::TOutput FOutput;
  CUTelnet::TDecoder FDecoder;
  CUTelnet::TOptions FOptions;
  std::mutex FSettingsLock;  // the two below
  bool FSettingsSent = false;
  TLineSettings FSent;  // as last sent to the far side

  std::atomic<unsigned> FRateBits{9600};
  std::mutex FWireLock;
  Clock::time_point FWireDone;
  // Event thread, after the open.
  bool FUnreported = false;
  int FTimeout = -1;

  std::mutex FInputLock;
  std::string FInput;  // data bytes received and not read yet
};

}  // namespace CUCommNet
