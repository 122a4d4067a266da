/*
 * Keeps the latest records of the line traffic in a bounded log and renders a record as a text
 * line or a JSON object. Add, Records, Clear and WaitFor share the records under FLock, and Add
 * wakes whoever waits in WaitFor. Readers get copies, so they can work on them without the lock.
 */
#include "emulator/EmuLog.h"

#include <chrono>
#include <ctime>

#include "driver/commands/untCUtil.h"
#include "platform/SysUtils.h"

namespace EmuLog {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

std::string TimeText(std::int64_t ms) {
  // Splits the milliseconds into whole seconds for the local clock time and a remainder: 61007
  // gives second 61 and ".007".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return Format("%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

std::string Hex(const std::string& bytes) {
  std::string hex = untCUtil::StrToHex(bytes);
  // Cuts off the last character of the converted text; the test is needed because pop_back on an
  // empty string is undefined.
  if (!hex.empty()) hex.pop_back();
  return hex;
}

const char* KindName(TRecordKind kind) {
  switch (kind) {
    case TRecordKind::Frame: return "frame";
    case TRecordKind::Bytes: return "bytes";
    case TRecordKind::Event: return "event";
  }
  return "";
}

}  // namespace

std::string FormatRecord(const TLogRecord& r) {
  const char* dir = r.Kind == TRecordKind::Event ? "--" : (r.Direction == TDirection::Received ? "RX" : "TX");
  std::string line = TimeText(r.TimeMs) + " " + dir + " ";
  switch (r.Kind) {
    case TRecordKind::Frame:
      line += Format("%02X->%02X %s N1=%02X N2=%02X L=%zu [%s] crc=%04X %s", r.Source, r.Destination,
                     r.IsReply() ? "rep" : "req", r.N1, r.N2, r.Data.size(), Hex(r.Data).c_str(), r.Checksum,
                     r.ChecksumOk ? "ok" : "BAD");
      break;
    case TRecordKind::Bytes: line += Format("bytes [%s]", Hex(r.Data).c_str()); break;
    case TRecordKind::Event: line += "event"; break;
  }
  if (!r.Note.empty()) line += " " + r.Note;
  return line;
}

// An event carries "dir" here too, although FormatRecord shows "--" for it. The address, code and
// checksum keys exist for frames only, and "note" only when there is one.
nlohmann::json RecordToJson(const TLogRecord& r) {
  nlohmann::json j = {{"time", r.TimeMs},
                      {"kind", KindName(r.Kind)},
                      {"dir", r.Direction == TDirection::Received ? "rx" : "tx"}};
  if (r.Kind == TRecordKind::Frame) {
    j["dst"] = r.Destination;
    j["src"] = r.Source;
    j["type"] = r.Type;
    j["n1"] = r.N1;
    j["n2"] = r.N2;
    j["crc"] = r.Checksum;
    j["crcOk"] = r.ChecksumOk;
  }
  if (r.Kind != TRecordKind::Event) j["data"] = Hex(r.Data);
  if (!r.Note.empty()) j["note"] = r.Note;
  return j;
}

void TLog::Add(TLogRecord record) {
  {
    // The inner block frees the lock before the notification, so a woken waiter can take it at
    // once.
    std::lock_guard<std::mutex> lock(FLock);
    FRecords.push_back(std::move(record));
    while (FRecords.size() > FCapacity) FRecords.pop_front();
  }
  FChanged.notify_all();
}

std::vector<TLogRecord> TLog::Records() const {
  std::lock_guard<std::mutex> lock(FLock);
  return {FRecords.begin(), FRecords.end()};
}

// Waiters are not woken; they see the empty log at the next Add or at their timeout.
void TLog::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FRecords.clear();
}

// Runs done on a copy of the records at the start and after every wake-up. It is called with FLock
// held, so it must not call this log, or it would deadlock. The steady clock keeps the timeout
// unaffected by changes of the system time.
bool TLog::WaitFor(const std::function<bool(const std::vector<TLogRecord>&)>& done, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    if (done(std::vector<TLogRecord>(FRecords.begin(), FRecords.end()))) return true;
    // The last check after the timeout still catches a record added just as the time ran out.
    if (FChanged.wait_until(lock, deadline) == std::cv_status::timeout)
      return done(std::vector<TLogRecord>(FRecords.begin(), FRecords.end()));
  }
}

}  // namespace EmuLog
