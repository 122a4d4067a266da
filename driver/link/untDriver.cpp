#include "driver/link/untDriver.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "driver/commands/untCUtil.h"
#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "driver/link/CUComm.h"
#include "driver/requests/untECRCmd.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace untDriver {

using untECR::FrameRecord;

namespace {

constexpr BYTE SearchReplyCode = 0xFA;

// Thrown through the codec when the line never fell silent for a
// transmission of the caller's.
struct TLineBusy {};

// Trace lines: "nn.ss.zzz NAME" and "nn.ss.zzz NAME: 7E 02 ".
std::string TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return Format("%.2d.%.2d.%.3d", local.tm_min, local.tm_sec, static_cast<int>(ms));
}

void TraceEvent(const char* name) {
  if (TraceEnabled()) OutputDebugString(Format("%s %s", TimeStamp().c_str(), name));
}

void TraceData(const char* name, const std::string& bytes) {
  if (TraceEnabled())
    OutputDebugString(Format("%s %s: %s", TimeStamp().c_str(), name, untCUtil::StrToHex(bytes).c_str()));
}

CUComm::TBaudrate DeviceBaudRate(int code) {
  static constexpr CUComm::TBaudrate rates[] = {CUComm::br1200,  CUComm::br2400,  CUComm::br4800,
                                                CUComm::br9600,  CUComm::br19200, CUComm::br38400,
                                                CUComm::br57600, CUComm::br115200};
  if (code < 1 || code > 8)
    untError::RaiseError(
        untError::errInvalidValue,
        Format(Utf8ToAnsi("Недопустимое значение свойства 'Скорость порта' (%d).\r\n"
                          "Значения свойства должны находиться в диапазоне 1..8.")
                   .c_str(),
               code));
  return rates[code - 1];
}

// A handler runs on the event thread, the only one that receives: it can
// neither wait for a reply nor wait for that thread to stop.
constexpr const char* InHandlerCommandText =
    "Команда не может быть выполнена из обработчика события драйвера";
constexpr const char* InHandlerCloseText =
    "Устройство не может быть выключено из обработчика события драйвера";

void RefuseInEventThread(const TCustomDriver& driver, const char* text) {
  if (driver.InEventThread()) untError::RaiseError(untError::errNotEnabled, Utf8ToAnsi(text));
}

int ByteTimeMs(unsigned rateBits) {
  switch (rateBits) {
    case 1200: return 8;
    case 2400: return 4;
    case 4800: return 2;
    case 9600:
    case 19200: return 1;
    default: return 0;
  }
}

}  // namespace

int CommandTimeout(const untCmd::TECRCommand& command, unsigned rateBits) {
  return command.BaseTimeout() + ByteTimeMs(rateBits) * (command.ReplyFrameLength() + 10);
}

std::uint32_t TurnAroundMs(unsigned rateBits) {
  // 140000 / rate rounded to the nearest, ties to even.
  std::uint32_t q = 140000 / rateBits;
  const std::uint32_t twice = 2 * (140000 % rateBits);
  if (twice > rateBits || (twice == rateBits && (q & 1))) ++q;
  return q + 20;
}

// ---- Bus state ------------------------------------------------------------

bool TDriverState::BeginTransmit(std::uint32_t waitMs) {
  const std::uint32_t start = GetTickCount();
  for (;;) {
    TBusState state = FState.load();
    if (state == BusTransmitting) return true;
    if (state == BusIdle) {
      if (FState.compare_exchange_weak(state, BusTransmitting)) return true;
      continue;
    }
    if (GetTickCount() - FLastChunk.load() >= SilenceMs) {
      if (FState.compare_exchange_weak(state, BusTransmitting)) return true;
      continue;
    }
    if (waitMs != Forever && GetTickCount() - start >= waitMs) return false;
    Sleep(PollMs);
  }
}

void TDriverState::EndTransmit() {
  TBusState expected = BusTransmitting;
  FState.compare_exchange_strong(expected, BusIdle);
}

void TDriverState::ChunkReceived() {
  FLastChunk = GetTickCount();
  TBusState expected = BusIdle;
  FState.compare_exchange_strong(expected, BusReceiving);
}

void TDriverState::FrameReceived() {
  TBusState expected = BusReceiving;
  FState.compare_exchange_strong(expected, BusIdle);
}

void TDriverState::Reset() { FState = BusIdle; }

// ---- Link driver ----------------------------------------------------------

TCustomDriver::TCustomDriver() = default;

TCustomDriver::~TCustomDriver() {
  // The event thread must stop before anything it uses goes.
  if (FPort) FPort->Close();
}

untECR::TECR& TCustomDriver::Codec() {
  std::call_once(FCodecOnce, [this] {
    auto codec = std::make_unique<untECR::TECR>();
    codec->OnFrame = [this](const FrameRecord& frame) { FrameReceived(frame); };
    codec->OnFrameError = [](BYTE) {};  // the sender's time-out recovers
    codec->OnSendBytes = [this](const std::string& bytes) { Transmit(bytes); };
    FCodec = std::move(codec);
  });
  return *FCodec;
}

CUComm::TComm& TCustomDriver::Port() {
  if (!FPort) {
    auto port = std::make_unique<CUComm::TComm>();
    port->OnRxChar = [this](CUComm::TCustomComm*, int count) { RxChar(count); };
    port->OnTxEmpty = [this](CUComm::TCustomComm*) { TxEmpty(); };
    FPort = std::move(port);
  }
  return *FPort;
}

untDevice::TDrvDevices& TCustomDriver::Devices() {
  if (!FDevices) {
    auto devices = std::make_unique<untDevice::TDrvDevices>();
    devices->LoadFromRegistry();
    FDevices = std::move(devices);
  }
  return *FDevices;
}

BYTE TCustomDriver::RepeatCount() { return Codec().RepeatCount(); }
void TCustomDriver::SetRepeatCount(BYTE value) { Codec().SetRepeatCount(value); }

bool TCustomDriver::Enabled() const { return FEnabled; }

bool TCustomDriver::InEventThread() const { return FPort && FPort->InEventThread(); }

void TCustomDriver::SetEnabled(bool value) {
  if (value == FEnabled && !(value && PortFailed())) return;
  RefuseInEventThread(*this, InHandlerCloseText);
  FEnabled = false;
  Port().Close();
  if (!value) return;
  OpenPort();
  FEnabled = true;
}

bool TCustomDriver::PortFailed() const { return !FPort || !FPort->IsOpen() || FPort->Lost(); }

void TCustomDriver::Reopen() {
  if (!FEnabled || !PortFailed()) return;
  Port().Close();
  OpenPort();
}

void TCustomDriver::OpenPort() {
  const untDevice::TDrvDevice& device = Devices().Current();
  const CUComm::TBaudrate rate = DeviceBaudRate(device.BaudRate());
  Codec();  // before the event thread can deliver bytes
  Port().SetBaudRate(rate);
  Port().SetPortNumber(device.PortNumber());
  FBusState.Reset();
  FRateBits = CUComm::BaudrateToBits(rate);
  // Taken before the event thread starts: it may answer a request at once.
  FEcrAddress = static_cast<BYTE>(device.Address());
  FFuelMode = device.Fuel();
  Port().Open();
  if (FFuelMode) {
    SetRTS(false);
    SetDTR(true);
  } else {
    SetRTS(true);
  }
}

void TCustomDriver::Shutdown() {
  SetOnSearchReply(nullptr);
  SetOnRequest(nullptr);
  // A handler already under way returns before the event thread stops.
  SetEnabled(false);
}

void TCustomDriver::SetOnSearchReply(TSearchReplyEvent handler) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnSearchReply = std::move(handler);
}

void TCustomDriver::SetOnRequest(TRequestEvent handler) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnRequest = std::move(handler);
}

void TCustomDriver::SetRTS(bool on) { Port().SetRTS(on); }
void TCustomDriver::SetDTR(bool on) { Port().SetDTR(on); }

FrameRecord TCustomDriver::LastFrame() const {
  std::lock_guard<std::mutex> lock(FFrameLock);
  return FLastFrame;
}

std::string TCustomDriver::SendAndWait(const std::string& request, BYTE address) {
  FAwaitedAddress = address;
  const BYTE repeatCount = RepeatCount();
  int attempt = 1;
  int mismatches = 0;
  // The N1 of every transmission of this request: a reply carries the N1 of
  // the request it answers, and one with another is the late answer to an
  // earlier command (a resend of it answered after the call had its reply).
  std::bitset<256> sentNumbers;
  {
    // What came before this command is not its reply.
    std::lock_guard<std::mutex> lock(FFrameLock);
    FReplyEvent.ResetEvent();
  }
  try {
    for (;;) {
      const std::uint32_t timeout = static_cast<std::uint32_t>(std::max(0, FReplyTimeout.load()));
      const std::uint32_t start = GetTickCount();
      const std::optional<BYTE> n1 = SendWithin(request, address, timeout);
      if (!n1) {
        TraceEvent("TIMEOUT");
        if (++attempt > repeatCount) untError::RaiseError(untError::errNoConnection);
        continue;
      }
      sentNumbers.set(*n1);
      TraceEvent("WAIT");
      FrameRecord reply;
      bool replied;
      do {
        const std::uint32_t waited = GetTickCount() - start;
        replied = WaitReply(reply, waited < timeout ? timeout - waited : 0);
      } while (replied && !sentNumbers.test(reply.N1));
      if (replied) {
        if (reply.IsReply && reply.Source == address && !reply.Data.empty() && !request.empty() &&
            reply.Data[0] == request[0])
          return reply.Data;
        if (++mismatches <= FreeMismatches) continue;
      } else {
        TraceEvent("TIMEOUT");
      }
      if (++attempt > repeatCount) untError::RaiseError(untError::errNoConnection);
    }
  } catch (...) {
    // The register may have executed the request and only its reply was
    // lost. It answers a request with the same sequence bytes from its
    // retransmission memory, so the next command would get this one's reply
    // (and not be executed): its numbers move on as if the reply had come.
    if (sentNumbers.any()) Codec().Counters().Increment(untECR::TCounter::RequestNo, address);
    throw;
  }
}

std::optional<BYTE> TCustomDriver::SendWithin(const std::string& data, BYTE destination,
                                              std::uint32_t waitMs) {
  FLineWaitMs = waitMs;
  try {
    return Codec().Send(data, destination, false);
  } catch (const TLineBusy&) {
    return std::nullopt;
  }
}

bool TCustomDriver::WaitReply(FrameRecord& reply, std::uint32_t waitMs) {
  switch (FReplyEvent.WaitFor(waitMs)) {
    case TWaitResult::wrSignaled: {
      // Taken and cleared together: a reply arriving meanwhile sets it again
      // (one that came after a time-out is found by the next wait).
      std::lock_guard<std::mutex> lock(FFrameLock);
      reply = FReply;
      FReplyEvent.ResetEvent();
      return true;
    }
    case TWaitResult::wrTimeout: return false;
    case TWaitResult::wrAbandoned: throw Exception(Utf8ToAnsi("Событие разрушено"));
    default: throw Exception(untError::SystemErrorText(errno));
  }
}

// ---- Event thread ---------------------------------------------------------

void TCustomDriver::Transmit(const std::string& bytes) {
  // The event thread's replies to the ECR wait as long as it takes: it
  // receives nothing meanwhile, so the line falls silent for it.
  if (!FBusState.BeginTransmit(InEventThread() ? TDriverState::Forever : FLineWaitMs.load()))
    throw TLineBusy{};
  if (!FFuelMode) SetRTS(false);
  Port().Write(bytes);
  TraceData("TXDATA", bytes);
}

void TCustomDriver::TxEmpty() {
  Sleep(TurnAroundMs(FRateBits));
  if (!FFuelMode) SetRTS(true);
  FBusState.EndTransmit();
}

void TCustomDriver::RxChar(int count) {
  FBusState.ChunkReceived();
  std::string bytes(static_cast<std::size_t>(count), '\0');
  const int read = Port().Read(bytes.data(), count);
  if (read <= 0) return;
  bytes.resize(static_cast<std::size_t>(read));
  TraceData("RXDATA", bytes);
  Codec().Feed(bytes);
}

void TCustomDriver::FrameReceived(const FrameRecord& frame) {
  TraceData("RXCADR", frame.Data);
  FBusState.FrameReceived();
  if (frame.Destination != untECR::PCAddress) return;
  try {
    if (!frame.IsReply) {
      {
        std::lock_guard<std::mutex> lock(FFrameLock);
        FLastFrame = frame;
      }
      ProcessRequest(frame);
    } else if (static_cast<BYTE>(frame.Data[0]) == SearchReplyCode) {
      TSearchReplyEvent handler;
      {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        handler = FOnSearchReply;
      }
      if (handler) handler(this, frame.Source);
    } else if (frame.Source == FAwaitedAddress) {
      AcceptReply(frame);
    }
  } catch (...) {
    // Nothing may escape into the port's event thread; the ECR's time-out and
    // retry recover.
  }
}

void TCustomDriver::AcceptReply(const FrameRecord& frame) {
  {
    std::lock_guard<std::mutex> lock(FFrameLock);
    FLastFrame = frame;
    // The waiting caller reads its own copy: a request frame may replace
    // LastFrame before it wakes.
    FReply = frame;
    FReplyEvent.SetEvent();
  }
}

void TCustomDriver::ProcessRequest(const FrameRecord& frame) {
  TRequestEvent onRequest;
  {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    onRequest = FOnRequest;
  }
  untECRCmd::TRequestHandler handler;
  if (onRequest) handler = [this, &onRequest](untECRCmd::TEcrCmd& request) { onRequest(this, request); };
  const std::optional<std::string> reply = untECRCmd::ProcessRequest(
      frame.Data, frame.Source, frame.Commit, frame.Rollback, frame.OutOfSequence, handler);
  if (reply) Codec().Send(*reply, frame.Source, true);
}

// ---- With the lock ----------------------------------------------------------

TDriver::~TDriver() { SetEnabled(false); }

void TDriver::Execute(untCmd::TECRCommand& command) {
  // Before the lock: a caller on another thread may hold it, waiting for
  // the event thread to deliver its own reply.
  RefuseInEventThread(*this, InHandlerCommandText);
  std::lock_guard<std::mutex> lock(FLock);
  Reopen();
  SetReplyTimeout(CommandTimeout(command, PortRate()));
  const std::string request = command.EncodeRequest();
  if (command.NeedsReply())
    command.ProcessReply(SendAndWait(request, EcrAddress()));
  else if (!SendWithin(request, untECR::BroadcastAddress, static_cast<std::uint32_t>(ReplyTimeout())))
    untError::RaiseError(untError::errNoConnection);
}

}  // namespace untDriver
