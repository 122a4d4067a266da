#pragma once
// The link driver: runs the exchange with one ECR on one serial port. It opens
// the port with the current logical device's settings, sends command requests
// and waits for their replies with time-out and retries, shares the
// half-duplex line with the ECR (turn-around delays, RTS), answers the
// requests the ECR sends by itself in petrol mode and reports search replies.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "driver/link/untECR.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"

namespace CUComm {
class TComm;
}
namespace untCmd {
class TECRCommand;
}
namespace untDevice {
class TDrvDevices;
}
namespace untECRCmd {
class TEcrCmd;
}

namespace untDriver {

enum TBusState { BusIdle = 0, BusReceiving = 1, BusTransmitting = 2 };

// Who may talk on the line. A completely received frame frees it at once;
// after bytes of an unfinished frame the PC keeps silent until the line has
// been quiet for SilenceMs.
class TDriverState {
public:
  static constexpr std::uint32_t SilenceMs = 100;
  static constexpr std::uint32_t PollMs = 10;
  static constexpr std::uint32_t Forever = UINT32_MAX;

  TBusState State() const { return FState.load(); }
  // Before every transmission: waits until the line is ours, up to waitMs;
  // false (the line not taken) when it did not fall silent in that time.
  bool BeginTransmit(std::uint32_t waitMs = Forever);
  // The port's transmit buffer ran empty.
  void EndTransmit();
  // Bytes arrived.
  void ChunkReceived();
  // A frame was accepted.
  void FrameReceived();
  void Reset();

private:
  std::atomic<TBusState> FState{BusIdle};
  std::atomic<std::uint32_t> FLastChunk{0};
};

class TCustomDriver;
using TSearchReplyEvent = std::function<void(TCustomDriver* Sender, BYTE Address)>;
// Works on the request in place (Result and the answers); runs on the port's
// event thread. A failure means no reply is sent.
using TRequestEvent = std::function<void(TCustomDriver* Sender, untECRCmd::TEcrCmd& Request)>;

class TCustomDriver {
public:
  // Replies with another command code that are answered by resending at
  // once without counting an attempt; later ones count like a time-out, so
  // an ECR that keeps answering with a stale reply cannot hold the caller.
  static constexpr int FreeMismatches = 3;

  TCustomDriver();
  virtual ~TCustomDriver();
  TCustomDriver(const TCustomDriver&) = delete;
  TCustomDriver& operator=(const TCustomDriver&) = delete;

  // Opens the port with the current device's settings or closes it; nothing
  // when it already is so. −6 for a device baud code outside 1..8, −3 when
  // the port cannot be opened; −11 for closing it from one of its handlers.
  // Enabling again a port that has failed reopens it.
  void SetEnabled(bool value);
  // Detaches both handlers, then closes the port: once it returns nothing
  // runs on the event thread for the owner, which calls it before any part
  // of itself goes.
  void Shutdown();
  // What the owner set, once the port opened: it stays true after the port
  // has failed (a cable pulled), until the owner disables it.
  bool Enabled() const;
  // True inside a handler called on the port's event thread.
  bool InEventThread() const;

  BYTE RepeatCount();
  void SetRepeatCount(BYTE value);

  // Created and loaded from the registry on first access.
  untDevice::TDrvDevices& Devices();

  // Sends request (command code first) to address and waits for the reply
  // from there with the same code, up to RepeatCount transmissions of
  // ReplyTimeout ms each; a reply counts only when it carries the N1 of one
  // of those transmissions. An attempt's ReplyTimeout also covers waiting for
  // the line to fall silent: on a line that never does (noise) the attempt
  // times out untransmitted, so the call always ends. Returns the reply
  // payload; −1 "Нет связи" when none came. A failure after the request
  // went out advances RequestNo of the address (in the counters file too),
  // so the next request is never taken for a retransmission of this one.
  std::string SendAndWait(const std::string& request, BYTE address);

  // The last reply accepted for a waiting command, or the last ECR request.
  untECR::FrameRecord LastFrame() const;

  bool FuelMode() const { return FFuelMode; }
  BYTE EcrAddress() const { return FEcrAddress; }
  int ReplyTimeout() const { return FReplyTimeout; }
  void SetReplyTimeout(int value) { FReplyTimeout = value; }
  int AwaitedAddress() const { return FAwaitedAddress; }
  TBusState BusState() const { return FBusState.State(); }

  // Both run on the port's event thread; they may be set or cleared at any
  // time (a client connects its sink while the port is open).
  void SetOnSearchReply(TSearchReplyEvent handler);
  void SetOnRequest(TRequestEvent handler);

protected:
  untECR::TECR& Codec();
  CUComm::TComm& Port();
  // The bit rate the port was opened with.
  unsigned PortRate() const { return FRateBits; }
  // Modem lines; the port ignores them when closed. A subclass that
  // overrides them closes the port in its own destructor.
  virtual void SetRTS(bool on);
  virtual void SetDTR(bool on);
  // Enabled, but the port hung up, failed or could not be reopened: closes
  // and opens it again with the current device's settings (may raise −3).
  void Reopen();
  // Sends a request through the codec, waiting for the line at most waitMs;
  // the N1 it carried, none when the line never fell silent (nothing sent).
  std::optional<BYTE> SendWithin(const std::string& data, BYTE destination, std::uint32_t waitMs);

private:
  bool PortFailed() const;
  void OpenPort();
  void Transmit(const std::string& bytes);
  void TxEmpty();
  void RxChar(int count);
  void FrameReceived(const untECR::FrameRecord& frame);
  void ProcessRequest(const untECR::FrameRecord& frame);
  void AcceptReply(const untECR::FrameRecord& frame);
  // Waits up to waitMs for the reply event; true when a reply is there,
  // false on time-out.
  bool WaitReply(untECR::FrameRecord& reply, std::uint32_t waitMs);

  std::atomic<bool> FEnabled{false};
  std::atomic<bool> FFuelMode{false};
  std::atomic<BYTE> FEcrAddress{0};
  std::atomic<int> FReplyTimeout{500};
  std::atomic<int> FAwaitedAddress{0};
  std::atomic<unsigned> FRateBits{9600};
  // How long the caller's next transmission may wait for the line.
  std::atomic<std::uint32_t> FLineWaitMs{TDriverState::Forever};

  std::mutex FHandlerLock;
  TSearchReplyEvent FOnSearchReply;
  TRequestEvent FOnRequest;

  // LastFrame and the reply handed to the waiting caller, written by the
  // event thread before the event is set.
  mutable std::mutex FFrameLock;
  untECR::FrameRecord FLastFrame;
  untECR::FrameRecord FReply;
  TEvent FReplyEvent{false};

  TDriverState FBusState;
  std::unique_ptr<untDevice::TDrvDevices> FDevices;
  std::once_flag FCodecOnce;
  std::unique_ptr<untECR::TECR> FCodec;
  std::unique_ptr<CUComm::TComm> FPort;
};

// The link driver with its lock: one command at a time.
class TDriver : public TCustomDriver {
public:
  // Closes the port while this is still a TDriver: the event thread may be
  // in a virtual call.
  ~TDriver() override;
  // Runs one command: its request, the wait for its reply and its decoding.
  // Returns when the reply was processed (or the request sent, for a command
  // without reply); raises otherwise. −11 at once from one of the port's
  // handlers, whose thread is the one that would deliver the reply.
  void Execute(untCmd::TECRCommand& command);

private:
  std::mutex FLock;
};

// Reply time-out of a command at a bit rate: BaseTimeout plus the reply's
// length in bytes plus 10 at the rate's byte time (rounded to whole ms, 0
// above 19200).
int CommandTimeout(const untCmd::TECRCommand& command, unsigned rateBits);
// The end-of-transmission pause: 14 characters plus 20 ms.
std::uint32_t TurnAroundMs(unsigned rateBits);

}  // namespace untDriver
