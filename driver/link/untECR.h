#pragma once
// The frame codec of the serial link and the per-address sequence counters.
//
// On the wire a frame is 0x7E followed by the stuffed block
//   destination, source, type (0 request, else reply), N1, N2, L, L payload
//   bytes, checksum low, checksum high
// where stuffing turns 0x7E into 7D 9E and 0x7D into 7D 9D. The pure parts
// (EncodeFrame, TFrameReceiver) know nothing of counters, threads or ports;
// TECR adds the PC's side: sequence numbers from TCounters, the judgement of
// received requests and the counter updates.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace untECR {

constexpr BYTE BroadcastAddress = 0;  // the search request
constexpr BYTE PCAddress = 1;
constexpr BYTE FrameTypeRequest = 0x00;
constexpr BYTE FrameTypeReply = 0x01;
constexpr BYTE FrameStart = 0x7E;
constexpr BYTE FrameEscape = 0x7D;
constexpr std::size_t MaxDataLength = 255;
constexpr BYTE DefaultRepeatCount = 8;

// Kinds of OnFrameError.
constexpr BYTE feChecksum = 0;  // checksum mismatch
constexpr BYTE feEscape = 1;    // byte after 0x7D other than 0x9D / 0x9E

// What codec and link driver exchange. The three flags are meaningful for
// received requests only.
struct FrameRecord {
  std::string Data;
  BYTE Source = 0;
  BYTE Destination = 0;
  bool Commit = false;
  bool Rollback = false;
  bool OutOfSequence = false;
  bool IsReply = false;
  // Sequence byte N1 as received: a reply carries the N1 of the request it
  // answers.
  BYTE N1 = 0;
};

// ---- Pure codec -----------------------------------------------------------

// The unstuffed block without its checksum: header and payload. Raises
// Exception "Invalid data length: %d" for a payload over 255 bytes.
std::string BuildBlock(BYTE destination, BYTE source, BYTE type, BYTE n1, BYTE n2,
                       const std::string& data);
// Start byte plus the stuffed block with its checksum appended.
std::string StuffFrame(const std::string& block);
// Wire bytes of one frame (BuildBlock, then StuffFrame).
std::string EncodeFrame(BYTE destination, BYTE source, BYTE type, BYTE n1, BYTE n2,
                        const std::string& data);

// One frame as the receiver assembled it.
struct TRawFrame {
  BYTE Destination = 0;
  BYTE Source = 0;
  BYTE Type = 0;  // as received; any non-zero value is a reply
  BYTE N1 = 0;
  BYTE N2 = 0;
  std::string Data;
  WORD Checksum = 0;    // as received
  bool ChecksumOk = false;
  bool IsReply() const { return Type != FrameTypeRequest; }
};

// The receiver state machine: bytes in any chunking, frames out. Every frame
// whose checksum bytes have arrived is reported, good or bad, empty or not;
// after it the receiver ignores data bytes until the next start byte.
class TFrameReceiver {
public:
  std::function<void(const TRawFrame& frame)> OnFrame;
  std::function<void(BYTE kind)> OnError;  // feEscape only

  void Feed(const std::string& bytes);
  void Feed(BYTE b);
  // Back to waiting for a start byte; nothing of a partial frame is kept.
  void Reset();

private:
  enum TState : BYTE {
    rsDestination,
    rsSource,
    rsType,
    rsN1,
    rsN2,
    rsLength,
    rsData,
    rsChecksumHigh,
    rsIdle,  // frame done or abandoned: wait for a start byte
  };
  void DataByte(BYTE b);

  TState FState = rsIdle;
  bool FEscape = false;
  std::string FBlock;  // every data byte since the start byte
  TRawFrame FFrame;
  std::size_t FLength = 0;
};

// ---- Sequence counters ----------------------------------------------------

// Four arrays of 256 bytes indexed by the ECR's address, kept in a 1024-byte
// file (the arrays back to back, no header). Each change is written to the
// file at once. The event thread changes them while the sending thread reads
// them, so each counter is an atomic byte.
enum class TCounter { RequestNo = 0, RequestAck = 1, PeerRequestNo = 2, PeerReplyNo = 3 };

class TCounters {
public:
  static constexpr std::size_t FileSize = 1024;

  // The first of CandidatePaths() that can be opened; in memory when none can.
  TCounters();
  // Exactly these files, the first that opens; in memory when none does
  // (an empty list gives memory counters).
  explicit TCounters(const std::vector<std::string>& candidates);
  ~TCounters();
  TCounters(const TCounters&) = delete;
  TCounters& operator=(const TCounters&) = delete;

  // ZELVO_COUNTERS when set; else the executable's path with the extension
  // ".dat", then $XDG_STATE_HOME/kelvora/<name>.dat (~/.local/state when
  // unset) for programs whose folder is not writable.
  static std::vector<std::string> CandidatePaths();

  BYTE Get(TCounter counter, BYTE address) const;
  void Set(TCounter counter, BYTE address, BYTE value);
  void Increment(TCounter counter, BYTE address);  // modulo 256

  BYTE RequestNo(BYTE address) const { return Get(TCounter::RequestNo, address); }
  BYTE RequestAck(BYTE address) const { return Get(TCounter::RequestAck, address); }
  BYTE PeerRequestNo(BYTE address) const { return Get(TCounter::PeerRequestNo, address); }
  BYTE PeerReplyNo(BYTE address) const { return Get(TCounter::PeerReplyNo, address); }

  // The file in use; empty for counters in memory.
  const std::string& FileName() const { return FFileName; }

private:
  bool OpenFile(const std::string& path);

  std::array<std::atomic<BYTE>, FileSize> FValues{};
  int FFile = -1;
  std::string FFileName;
};

// ---- The PC's codec -------------------------------------------------------

// Flags of a received request with numbers n1, n2 against the counters of its
// sender as they were before the frame.
struct TSequenceVerdict {
  bool Commit = false;
  bool Rollback = false;
  bool OutOfSequence = false;
};
TSequenceVerdict JudgeSequence(BYTE n1, BYTE n2, BYTE peerRequestNo, BYTE peerReplyNo);

class TECR {
public:
  // Counters from the default file when none are given.
  explicit TECR(std::unique_ptr<TCounters> counters = nullptr);
  TECR(const TECR&) = delete;
  TECR& operator=(const TECR&) = delete;

  // A good frame with a non-empty payload, after the counters were updated.
  std::function<void(const FrameRecord& frame)> OnFrame;
  std::function<void(BYTE kind)> OnFrameError;
  // The encoded frame, for the port.
  std::function<void(const std::string& bytes)> OnSendBytes;

  // Encodes data from the PC to destination with the sequence numbers of
  // that address and fires OnSendBytes; changes no counter. Raises Exception
  // "Invalid data length: %d" (nothing sent) for more than 255 bytes.
  // Returns the N1 the frame carried.
  BYTE Send(const std::string& data, BYTE destination, bool isReply);
  // Receiver input from the event thread, any chunking.
  void Feed(const std::string& bytes);

  BYTE RepeatCount() const { return FRepeatCount; }
  void SetRepeatCount(BYTE value) { FRepeatCount = value; }

  TCounters& Counters() { return *FCounters; }

private:
  void FrameReceived(const TRawFrame& frame);

  std::unique_ptr<TCounters> FCounters;
  TFrameReceiver FReceiver;
  // N1, N2 of the last request received; replies are judged against these
  // too (their flags are not used).
  BYTE FRequestN1 = 0;
  BYTE FRequestN2 = 0;
  std::atomic<BYTE> FRepeatCount{DefaultRepeatCount};
};

}  // namespace untECR
