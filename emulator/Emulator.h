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

#include "emulator/EmuFaults.h"
#include "emulator/EmuLog.h"
#include "emulator/EmuPetrol.h"
#include "emulator/EmuState.h"
#include "platform/WinTypes.h"

namespace Emulator {

// The types of the emulator's other units, under the names of this one.
using EmuFaults::FaultKindName;
using EmuFaults::ParseFault;
using EmuFaults::TFault;
using EmuFaults::TFaultKind;
using EmuLog::FormatRecord;
using EmuLog::RecordToJson;
using EmuLog::TDirection;
using EmuLog::TLogRecord;
using EmuLog::TRecordKind;
using EmuPetrol::DecodePetrolReply;
using EmuPetrol::EncodePetrolRequest;
using EmuPetrol::PetrolKindByName;
using EmuPetrol::PetrolKindName;
using EmuPetrol::TPetrolKind;
using EmuPetrol::TPetrolReply;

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
  std::string Listen;      // "tcp:PORT" or "rfc2217:PORT": a network port instead (EmuNet)
  std::string LinkPath;    // a symbolic link kept pointing at the slave path
  int BindCom = 0;         // N > 0: port map value "COM<N>" = slave path (or URL) while running
  bool Pace = false;       // write at the line speed, 10 bits a byte
  // Ignore the PC's bytes when the speed it set differs from the register's
  // (pseudo-terminal only, where that speed is observable).
  bool CheckSpeed = true;
  int SearchStaggerMs = 20;          // gap between the search answers of the registers
  std::uint32_t Seed = 1;            // of the fault generator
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
  std::optional<TPetrolReply> SendPetrolRequest(BYTE address, TPetrolKind kind, const nlohmann::json& fields,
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
