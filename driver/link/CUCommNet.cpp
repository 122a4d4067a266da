/*
 * Runs a serial port over a connected socket, as a raw stream or Telnet-framed with RFC 2217
 * messages. Write, Configure and SetModemLine hand their bytes to FOutput and wake the event
 * thread. There WaitEvents waits on the socket, collects input, flushes output and sets the limit
 * of its next wait. Received data goes through Collect into FInput, where Read takes it under
 * FInputLock. Start must come after the backend has connected, because the negotiation already
 * uses its Wait, Send and Receive.
 */
#include "driver/link/CUCommNet.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/commands/untError.h"
#include "driver/link/CURfc2217.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUCommNet {

namespace {

// What a reader that never reads may leave waiting before the oldest bytes
// go, as a UART's buffer overruns.
constexpr std::size_t MaxInput = 1 << 20;

std::string Byte(unsigned char value) { return std::string(1, static_cast<char>(value)); }

// The SET-CONTROL value for a handshake; 0 leaves the far side's own.
unsigned char FlowValue(TFlowControl flow) {
  switch (flow) {
    case fcNone:
      return CURfc2217::ctlNoFlow;
    case fcSoftware:
      return CURfc2217::ctlXonXoff;
    case fcCTS:
      return CURfc2217::ctlHardware;
    case fcDTR:
      return CURfc2217::ctlDsrFlow;
    case fcDefault:
      break;
  }
  return 0;
}

// The messages that give the far side the settings, only those that differ
// from sent (all when sent is null).
std::string SettingsMessages(const TLineSettings& s, const TLineSettings* sent) {
  using namespace CURfc2217;
  // The text is complete before anything is sent: da4 raises from here, so Configure then neither
  // writes a message nor changes FSent.
  std::string out;
  if (!sent || sent->BaudRate != s.BaudRate) out += Message(cSetBaudRate, BaudRateValue(BaudrateToBits(s.BaudRate)));
  // Data sizes 5 to 8 are their own values; the option has no 4.
  if (s.Databits == da4) RaiseOSError(EINVAL);
  // Relies on the enum's numbering: da8 has to be 4 for the sum to give 8.
  if (!sent || sent->Databits != s.Databits)
    out += Message(cSetDataSize, Byte(static_cast<unsigned char>(4 + s.Databits)));
  // NONE, ODD, EVEN, MARK, SPACE are 1 to 5, in TParity's order.
  if (!sent || sent->Parity != s.Parity) out += Message(cSetParity, Byte(static_cast<unsigned char>(1 + s.Parity)));
  // Indexed by TStopbits, whose order is 1, 1.5, 2, while the option's code for 1.5 is 3 and for 2
  // is 2.
  static constexpr unsigned char Stops[] = {1, 3, 2};  // 1, 1.5, 2
  if (!sent || sent->Stopbits != s.Stopbits) out += Message(cSetStopSize, Byte(Stops[s.Stopbits]));
  const unsigned char flow = FlowValue(s.FlowControl);
  if (flow != 0 && (!sent || sent->FlowControl != s.FlowControl)) out += Message(cSetControl, Byte(flow));
  return out;
}

std::string ModemLineMessage(TModemLine line, bool on) {
  using namespace CURfc2217;
  const unsigned char value = line == mlRTS ? (on ? ctlRtsOn : ctlRtsOff) : (on ? ctlDtrOn : ctlDtrOff);
  return Message(cSetControl, Byte(value));
}

// Looks at the change bits only, so a notification that just repeats the lines' levels gives no
// event.
void ModemStateEvents(unsigned char state, TLineEvents& found) {
  using namespace CURfc2217;
  if (state & msDeltaCts) found.Events.Include(evCts);
  if (state & msDeltaDsr) found.Events.Include(evDsr);
  if (state & msRingEnded) found.Events.Include(evRing);
  if (state & msDeltaDcd) found.Events.Include(evRlsd);
}

// A break counts both as an error and as an event of its own, so it sets evBreak and evError
// together.
void LineStateEvents(unsigned char state, TLineEvents& found) {
  using namespace CURfc2217;
  if (state & lsOverrun) found.Errors.Include(ceOverrun);
  if (state & lsParity) found.Errors.Include(ceRxParity);
  if (state & lsFraming) found.Errors.Include(ceFrame);
  if (state & lsBreak) {
    found.Errors.Include(ceBreak);
    found.Events.Include(evBreak);
  }
  if (!found.Errors.Empty()) found.Events.Include(evError);
}

}  // namespace

// Cut to whole milliseconds, so less than 1 ms left counts as passed. The floor of 0 matters
// because a negative limit would make Wait block without end.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// The system's category: errno's messages on POSIX, Winsock's on Windows.
std::string SocketText(int error) { return std::system_category().message(error); }

void RaiseSocketError(int error) { untError::RaisePortUnavailable(untError::SocketErrorText(error)); }

// The lambda calls the backend's virtual Send, so FOutput can send only while the derived object
// exists. That is why LetOutputLeave is called from the backend's destructor and not from one
// here.
TNetDevice::TNetDevice(const std::string& port, const std::string& url)
    : FPort(port),
      FUrl(url),
      FOutput([this](const char* bytes, std::size_t count, int& error) { return Send(bytes, count, error); },
              RaiseSocketError),
      FOptions({CUTelnet::OptBinary, CUTelnet::OptSuppressGoAhead, CUTelnet::OptComPort},
               {CUTelnet::OptBinary, CUTelnet::OptSuppressGoAhead}) {
  std::string error;
  // Raises before the derived constructor's body runs, so there is no socket to close yet.
  if (!ParseUrl(url, FAddress, error)) Refuse(error);
}

void TNetDevice::Refuse(const std::string& reason, int error) const {
  RaiseUnavailable(FPort, FUrl, reason, error != 0 ? untError::SocketErrorText(error) : std::string());
}

void TNetDevice::LetOutputLeave() {
  if (FOutput.Lost()) return;
  AwaitOutput([this]() -> long {
    int error = 0;
    FOutput.Flush(error);
    // A negative count ends AwaitOutput at once, as its loop runs only while bytes are left.
    return error != 0 ? -1 : static_cast<long>(FOutput.Waiting());
  });
}

void TNetDevice::Start(int timeoutMs) {
  if (FAddress.Scheme == nsRfc2217) Negotiate(timeoutMs);
  // Bytes that came with the negotiation, and the answers to its last
  // requests, wait for the event thread's first turn.
  FUnreported = !FInput.empty();
  WakeUp();
}

void TNetDevice::Negotiate(int timeoutMs) {
  using namespace CUTelnet;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  FOutput.Write(FOptions.RequestLocal(OptComPort) + FOptions.RequestLocal(OptBinary) +
                    FOptions.RequestRemote(OptBinary) + FOptions.RequestLocal(OptSuppressGoAhead) +
                    FOptions.RequestRemote(OptSuppressGoAhead),
                false);
  // Data must not go out before the far side runs the line at the port's
  // settings, which it takes only once it has agreed to the option.
  while (!FOptions.LocalOn(OptComPort)) {
    // Collect changes FOptions through Handle, which is how this loop ends. Consent and refusal
    // are both checked before the time, so an answer arriving just at the deadline still counts
    // and is not traced as a timeout.
    if (FOptions.LocalRefused(OptComPort)) Refuse("the server refuses the COM port option (RFC 2217)");
    int error = 0;
    // Also sends the answers that Handle queued during the previous turn's Collect.
    FOutput.Flush(error);
    if (error != 0) Refuse(SocketText(error));
    const int left = RemainingMs(deadline);
    if (left == 0) Refuse(Format("no COM port option (RFC 2217) negotiated within %d ms", timeoutMs));
    const TWoken woken = Wait(left);
    if (woken.Failure != 0) Refuse(SocketText(woken.Failure));
    // Events found here are dropped, as nobody waits for them yet; data bytes stay in FInput and
    // Start announces them through FUnreported.
    TLineEvents ignored;
    std::string reason;
    if (woken.Input && !Collect(ignored, reason)) Refuse(reason);
  }
}

bool TNetDevice::Collect(TLineEvents& found, std::string& reason) {
  std::string data;
  std::vector<CUTelnet::TCommand> commands;
  bool open = true;
  char buffer[4096];
  while (true) {
    int error = 0;
    const long long n = Receive(buffer, sizeof buffer, error);
    if (n > 0) {
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (FAddress.Scheme == nsRfc2217)
        FDecoder.Feed(bytes, data, commands);
      else
        data.append(bytes);
      continue;
    }
    // An error of 0 means the socket is drained for now, the normal way out of the loop.
    if (n < 0 && error == 0) break;
    reason = n == 0 ? "connection closed by the far side" : SocketText(error);
    open = false;
    break;
  }
  // Reached after a close or failure too, so what arrived before it is still handled and stored,
  // and only then is false returned.
  for (const CUTelnet::TCommand& command : commands) Handle(command, found);
  if (!data.empty()) {
    std::lock_guard<std::mutex> lock(FInputLock);
    FInput += data;
    if (FInput.size() > MaxInput) {
      // Drops from the front: with 1048676 bytes held, the oldest 100 go and the newest 1048576
      // stay.
      FInput.erase(0, FInput.size() - MaxInput);
      found.Errors.Include(ceRxOver);
      found.Events.Include(evError);
    }
    found.Events.Include(evRxChar);
    // Counts all unread bytes, including those of earlier turns, not just the ones added now.
    found.Waiting = static_cast<int>(FInput.size());
  }
  return open;
}

void TNetDevice::Handle(const CUTelnet::TCommand& command, TLineEvents& found) {
  if (command.Verb != CUTelnet::SB) {
    // Sent by the event thread's next flush, which reports a refusal.
    FOutput.Queue(FOptions.Receive(command.Verb, command.Option));
    return;
  }
  // A usable message has at least its code and one byte of value; shorter ones are ignored.
  if (command.Option != CUTelnet::OptComPort || command.Payload.size() < 2) return;
  const auto code = static_cast<unsigned char>(command.Payload[0]);
  const auto value = static_cast<unsigned char>(command.Payload[1]);
  switch (code) {
    case CURfc2217::cNotifyModemState + CURfc2217::ServerOffset:
      ModemStateEvents(value, found);
      break;
    case CURfc2217::cNotifyLineState + CURfc2217::ServerOffset:
      LineStateEvents(value, found);
      break;
    case CURfc2217::cSetBaudRate + CURfc2217::ServerOffset: {
      const unsigned rate = CURfc2217::BaudRateOf(std::string_view(command.Payload).substr(1));
      // Configure may be replacing FSent on another thread while this runs.
      std::lock_guard<std::mutex> lock(FSettingsLock);
      // A differing rate is only traced; the port goes on and FSent keeps the rate that was asked
      // for.
      if (FSettingsSent && rate != BaudrateToBits(FSent.BaudRate))
        OutputDebugString(Format("%s (%s): the server runs the line at %u bit/s", FPort.c_str(), FUrl.c_str(), rate));
      break;
    }
    default:
      break;
  }
}

void TNetDevice::Configure(const TLineSettings& settings) {
  // Set before the scheme is looked at, because WireMs needs the rate for a raw stream as well.
  FRateBits = BaudrateToBits(settings.BaudRate);
  if (FAddress.Scheme != nsRfc2217) return;  // the converter's own settings hold
  // Held over the comparison, the write and the update of FSent, so that two calls at once cannot
  // send their messages in one order and record them in the other.
  std::lock_guard<std::mutex> lock(FSettingsLock);
  const std::string messages = SettingsMessages(settings, FSettingsSent ? &FSent : nullptr);
  if (!messages.empty()) FOutput.Write(messages, false);
  // Recorded after the write: if that raises, the next call still compares with the settings sent
  // before.
  FSent = settings;
  FSettingsSent = true;
  WakeUp();
}

void TNetDevice::Write(const std::string& data) {
  {
    // The far side's UART sends them one after the other, 10 bits a byte.
    std::lock_guard<std::mutex> lock(FWireLock);
    const Clock::time_point now = Clock::now();
    // An idle line starts now; a busy one keeps its later end, so successive writes add up. At
    // 9600 bit/s, 96 bytes add 96 * 10000000 / 9600 = 100000 microseconds. The size is taken
    // before escaping, since the far UART sends only the data itself.
    if (FWireDone < now) FWireDone = now;
    FWireDone += std::chrono::microseconds(static_cast<long long>(data.size()) * 10000000 / FRateBits);
  }
  FOutput.Write(FAddress.Scheme == nsRfc2217 ? CUTelnet::Escape(data) : data);
  WakeUp();
}

int TNetDevice::Read(void* buffer, int count) {
  std::lock_guard<std::mutex> lock(FInputLock);
  // A negative count is taken as 0 and reads nothing.
  const std::size_t n = std::min(FInput.size(), static_cast<std::size_t>(std::max(count, 0)));
  std::memcpy(buffer, FInput.data(), n);
  FInput.erase(0, n);
  return static_cast<int>(n);
}

void TNetDevice::SetModemLine(TModemLine line, bool on) {
  if (FAddress.Scheme != nsRfc2217) return;  // a raw stream has no modem lines
  FOutput.Write(ModemLineMessage(line, on), false);
  WakeUp();
}

int TNetDevice::WireMs() {
  std::lock_guard<std::mutex> lock(FWireLock);
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(FWireDone - Clock::now()).count();
  // Rounded up, so that the line is not taken for finished early: 1500 microseconds left give 2
  // ms, and 1 gives 1 ms.
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

TLineEvents TNetDevice::WaitEvents() {
  TLineEvents found;
  // The limit serves one wait only; resetting it to -1 leaves no old limit behind when this turn
  // returns early.
  const TWoken woken = Wait(std::exchange(FTimeout, -1));
  if (FOutput.Lost()) return found;  // only the port's Close is awaited now
  std::string reason;
  bool open = woken.Failure == 0;
  if (!open) reason = SocketText(woken.Failure);
  // Announces once what the negotiation left in FInput. If Collect adds data below, it replaces
  // Waiting with the larger total.
  if (open && std::exchange(FUnreported, false)) {
    std::lock_guard<std::mutex> lock(FInputLock);
    found.Events.Include(evRxChar);
    found.Waiting = static_cast<int>(FInput.size());
  }
  if (open && woken.Input) open = Collect(found, reason);
  int writeError = 0;
  // Comes after Collect so that the option answers queued by Handle leave in the same turn.
  const bool pending = open && FOutput.Flush(writeError);
  if (writeError != 0) {
    open = false;
    reason = SocketText(writeError);
  }
  // Events already collected in this turn stay in found and are returned together with the loss.
  if (!open) {
    Forget();
    FOutput.Lose(found);
    OutputDebugString(Format("%s (%s) connection lost: %s", FPort.c_str(), FUrl.c_str(), reason.c_str()));
    return found;
  }
  // Room is watched only while bytes wait: a socket with nothing to send is nearly always writable
  // and would end each wait at once.
  WatchOutput(pending);
  // With bytes pending, room in the socket ends the wait and no limit is needed. Otherwise Settle
  // sets it, given the time the far side's line still needs.
  FTimeout = pending ? -1 : FOutput.Settle([this] { return WireMs(); }, found);
  return found;
}

}  // namespace CUCommNet
