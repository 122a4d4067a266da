#pragma once
// The frame log of the emulated line: every frame received and sent, bytes
// that are no frame, and line events, with millisecond time stamps.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/WinTypes.h"

namespace EmuLog {

enum class TDirection { Received, Sent };
enum class TRecordKind {
  Frame,  // a frame, good or bad
  Bytes,  // bytes that are no frame: garbage sent, bytes ignored at a wrong speed
  Event,  // line opened or closed, speed changed, petrol request unanswered
};

struct TLogRecord {
  std::int64_t TimeMs = 0;  // milliseconds since the Unix epoch
  TRecordKind Kind = TRecordKind::Frame;
  TDirection Direction = TDirection::Received;
  // Frame header as on the wire.
  BYTE Destination = 0;
  BYTE Source = 0;
  BYTE Type = 0;  // 0 request, else reply
  BYTE N1 = 0;
  BYTE N2 = 0;
  std::string Data;  // the payload of a frame; the bytes of a Bytes record
  WORD Checksum = 0;
  bool ChecksumOk = true;
  // "retransmission", "fault: split", "ignored: 9600 baud, register at 4800",
  // the event's text.
  std::string Note;

  bool IsReply() const { return Type != 0; }
};

std::int64_t NowMs();

// One line of text: "12:34:56.789 RX 01->02 req N1=05 N2=03 L=1 [11] crc=1A2B ok".
std::string FormatRecord(const TLogRecord& record);
nlohmann::json RecordToJson(const TLogRecord& record);

// The records kept for the library's users, bounded, with a waiter.
class TLog {
public:
  explicit TLog(std::size_t capacity) : FCapacity(capacity) {}

  void Add(TLogRecord record);
  std::vector<TLogRecord> Records() const;
  void Clear();
  bool WaitFor(const std::function<bool(const std::vector<TLogRecord>&)>& done, int timeoutMs) const;

private:
  const std::size_t FCapacity;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::deque<TLogRecord> FRecords;
};

}  // namespace EmuLog
