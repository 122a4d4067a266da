#pragma once
// A line of emulated cash registers for tests, benchmarks and development
// without hardware. The line is a new pseudo-terminal (the PC opens its slave
// path as its serial port) or a real serial device. Every register answers
// the frames addressed to it and the search broadcast, from its own state;
// in petrol mode it sends requests to the PC. Faults can be injected into the
// replies, and every frame is logged.
//
//   Emulator::TEmulator emu;
//   emu.AddRegister(2);
//   emu.Start();
//   ... open emu.PortPath() as the serial port ...
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/EmuState.h"
#include "platform/WinTypes.h"

namespace Emulator {

// ---- Faults ---------------------------------------------------------------

enum class TFaultKind {
  Silent,           // no reply (the request is still executed)
  CorruptChecksum,  // the reply's checksum bytes are wrong
  Garbage,          // stray bytes on the line before the reply
  Split,            // the reply in Count chunks with DurationMs pauses
  OtherAddress,     // the reply comes from an address no register has
  OtherCode,        // the reply carries another command's code (a stale reply)
  Delay,            // the reply waits DurationMs
  DropLine,         // the line closes instead of replying and reopens after DurationMs
};

// One fault rule. It hits a reply when the reply is the Nth one the line
// sends (counting from 1, search answers and repeated replies included), or
// else with Probability, drawn from the emulator's seeded generator.
struct TFault {
  TFaultKind Kind = TFaultKind::Silent;
  double Probability = 0;  // 0..1
  std::uint64_t Nth = 0;   // 0: by probability only
  BYTE Address = 0;        // only replies of this register; 0: any
  int DurationMs = -1;     // -1: the kind's default (Split 50, Delay 300, DropLine 1000)
  int Count = -1;          // -1: the kind's default (Split 3 chunks, Garbage 8 bytes)
};

// "kind[:key=value,...]" with kinds silent, checksum, garbage, split,
// address, code, delay, drop and keys p (probability), n (Nth), addr, ms,
// count: "split:n=3,ms=150", "silent:p=0.05". Raises Exception when malformed.
TFault ParseFault(const std::string& text);
std::string FaultKindName(TFaultKind kind);

// ---- Frame log ------------------------------------------------------------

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

// One line of text: "12:34:56.789 RX 02<-01 req N1=05 N2=03 [11 ] ok".
std::string FormatRecord(const TLogRecord& record);
nlohmann::json RecordToJson(const TLogRecord& record);

// ---- Petrol mode ----------------------------------------------------------

enum class TPetrolKind : BYTE {
  PayIn = 0x50, PayOut = 0x51, SClose = 0x52,
  RFree = 0x80, RCode = 0x81, RBCode = 0x82,
  DFree = 0x83, DCode = 0x84, DBCode = 0x85, DQuery = 0x86,
  PFree = 0x87, PQuery = 0x88,
  RClose = 0x90, RCancel = 0x91,
};

// Names as the client's event methods have them ("PayIn", "RBCode").
std::optional<TPetrolKind> PetrolKindByName(const std::string& name);
std::string PetrolKindName(TPetrolKind kind);

// The request payload, code byte first, from fields named as the client's
// event parameters (Summ, Quantity, Price, Code, Barcode, Operator, DocNum,
// Day ... Sec, ...). Fields left out are 0, except that Day ... Sec come from
// the register's clock and Operator and DocNum from its state when state is
// given. Texts are UTF-8. Unknown fields or values that do not fit raise
// Exception.
std::string EncodePetrolRequest(TPetrolKind kind, const nlohmann::json& fields,
                                const EmuState::TState* state = nullptr);

struct TPetrolReply {
  BYTE Code = 0;
  BYTE Result = 0;
  std::string Data;       // the whole reply payload
  // The decoded answer: WareName, Price, Department, Tax1..Tax4,
  // BarcodeType, Weight, DscText, DscSumm, PayType, PaySumm,
  // Tax1Summ..Tax4Summ as the request's kind has them; texts as UTF-8 with
  // the padding blanks removed. Empty for a reply too short for its kind.
  nlohmann::json Fields;
  int Transmissions = 0;  // how often the request went out
  BYTE N1 = 0, N2 = 0;    // sequence bytes of the reply
};

// Decodes a reply payload (code, result, answer) by its code.
TPetrolReply DecodePetrolReply(const std::string& payload);

struct TPetrolOptions {
  int TimeoutMs = 1000;  // per transmission
  int RepeatCount = 3;   // transmissions before giving up
  // Answered 0xCC (out of sequence): send once more as a new request, whose
  // numbers then follow the PC's reply.
  bool Resync = true;
};

// ---- The emulator ---------------------------------------------------------

struct TOptions {
  std::string DevicePath;  // a serial device to attach to; empty: a new pseudo-terminal
  std::string LinkPath;    // a symbolic link kept pointing at the slave path
  int BindCom = 0;         // N > 0: port map value "COM<N>" = slave path while running
  bool Pace = false;       // write at the line speed, 10 bits a byte
  // Ignore the PC's bytes when the speed it set differs from the register's
  // (pseudo-terminal only, where that speed is observable).
  bool CheckSpeed = true;
  int SearchStaggerMs = 20;      // gap between the search answers of the registers
  std::uint32_t Seed = 1;        // of the fault generator
  std::size_t LogCapacity = 100000;  // records kept for Records(); the oldest go first
  // Each record as it happens, on the line's thread.
  std::function<void(const TLogRecord& record)> OnRecord;
};

class TEmulator {
public:
  explicit TEmulator(TOptions options = {});
  ~TEmulator();  // Stop
  TEmulator(const TEmulator&) = delete;
  TEmulator& operator=(const TEmulator&) = delete;

  // Registers may be added before or after Start. Raises Exception for an
  // address outside 2..255 or one already on the line.
  void AddRegister(BYTE address, EmuState::TState state = EmuState::DefaultState());
  std::vector<BYTE> Addresses() const;
  EmuState::TState State(BYTE address) const;
  // Runs change on the register's state under the line's lock.
  void ModifyState(BYTE address, const std::function<void(EmuState::TState& state)>& change);

  // Opens the line and starts answering. Raises Exception with the system's
  // message when the line cannot be opened.
  void Start();
  // Closes the line, removes the port map value and the link; the registers
  // and their states stay (Start again opens a new line).
  void Stop();
  bool Running() const;
  // The path the PC opens: the slave of the pseudo-terminal (it changes when
  // the line is reopened; LinkPath does not) or the device.
  std::string PortPath() const;
  // Closes the line now and reopens it after downMs (a cable pulled and
  // put back); returns at once.
  void DropLine(int downMs);
  bool LineUp() const;

  void AddFault(const TFault& fault);
  void ClearFaults();
  void SetPace(bool pace);
  // Replies sent so far (the count the Nth rule of faults uses).
  std::uint64_t RepliesSent() const;

  // Sends a petrol-mode request from the register at address to the PC and
  // waits for the answer; none when the PC did not answer after all
  // transmissions. Raises Exception for an unknown address or a bad payload.
  std::optional<TPetrolReply> SendPetrolRequest(BYTE address, TPetrolKind kind,
                                                const nlohmann::json& fields,
                                                const TPetrolOptions& options = {});
  std::optional<TPetrolReply> SendPetrolRaw(BYTE address, const std::string& payload,
                                            const TPetrolOptions& options = {});

  std::vector<TLogRecord> Records() const;
  void ClearRecords();
  // Waits until done(records) is true or timeoutMs passed; the result of the
  // last check.
  bool WaitForRecords(const std::function<bool(const std::vector<TLogRecord>& records)>& done,
                      int timeoutMs) const;

private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace Emulator
