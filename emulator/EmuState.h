#pragma once
// Everything an emulated register reports: the built-in default or a JSON
// state file (format in emulator/README.md). Texts are held in the
// register's 8-bit code page (Windows-1251), as they travel on the wire; the
// file holds them as UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/WinTypes.h"

namespace EmuState {

// A state file that cannot be used: "FILE:LINE: reason" (the line is 0 when
// the file cannot be read at all).
class EStateError : public Exception {
public:
  EStateError(const std::string& fileName, int line, const std::string& reason);
  std::string FileName;
  int Line;
  std::string Reason;
};

// Field types of the internal tables, as on the wire.
constexpr BYTE ftNumber = 0;
constexpr BYTE ftText = 1;

struct TField {
  std::string Name;  // at most 40 characters
  BYTE Type = ftNumber;
  BYTE Size = 1;  // bytes of the value on the wire: 1..4 numeric, 1..255 text
  LONG MinValue = 0;
  LONG MaxValue = 0;
  // One value per row; numbers for numeric fields, texts (at most Size
  // characters) for text fields. Initial is what TInitTables restores.
  std::vector<std::int64_t> InitialNumbers, Numbers;
  std::vector<std::string> InitialTexts, Texts;
};

struct TTable {
  std::string Name;  // at most 40 characters
  WORD RowCount = 1;
  std::vector<TField> Fields;  // field numbers 1..Fields.size()
};

// One of the register's own serial ports (TGetPort / TSetPort).
struct TPort {
  BYTE BaudRate = 3;  // code 1..8
  BYTE TimeOut = 100;
};

struct TDumpDevice {
  WORD BlockCount = 0;  // blocks 0..BlockCount-1, 32 bytes each, contents from DumpBlock
};

struct TFiscalMemory {
  std::string SoftwareVersion = "1.0";  // 3 characters on the wire
  WORD SoftwareBuild = 0;
  std::optional<std::uint64_t> Serial;  // 8 digits; none: not entered (FF bytes)
  WORD ShiftNumber = 0;
  WORD FreeRecords = 0;
  BYTE FiscCount = 0;
  BYTE RestFiscCount = 0;
  std::optional<std::uint64_t> INN;  // 12 digits
  BYTE ECLActCount = 0;
  BYTE ECLRestActCount = 0;
  std::optional<std::uint64_t> ECLNumber;  // 10 digits
};

struct TDeviceInfo {
  BYTE DeviceType = 0;
  BYTE DeviceSubType = 3;
  BYTE ProtocolVersion = 1;
  BYTE ProtocolSubVersion = 0;
  BYTE Model = 0;
  BYTE Language = 0;
  std::string Name;
};

struct TState {
  BYTE Address = 2;  // network address, 2..255
  BYTE Operator = 0;
  char SoftwareVersion[2] = {'1', '0'};
  WORD SoftwareBuild = 0;
  BYTE SoftwareDay = 1, SoftwareMonth = 1, SoftwareYear = 0;
  WORD DocNumber = 0;
  WORD Flags = 0;
  BYTE Mode = 0;
  BYTE SubMode = 0;
  BYTE Port = 0;  // the register's port that faces the PC: its speed is the line speed
  // The register's clock runs this many seconds ahead of the host's local time.
  std::int64_t ClockOffset = 0;
  TFiscalMemory FiscalMemory;
  TDeviceInfo DeviceInfo;
  std::vector<std::string> BitNames;          // 16 names, bits 0..15
  std::vector<TDumpDevice> DumpDevices;       // device numbers 1..size()
  std::vector<std::uint64_t> MoneyRegisters;  // hundredths, 6 bytes on the wire
  std::vector<WORD> OperationalRegisters;
  std::vector<std::int64_t> StockRegisters;  // thousandths, signed 32-bit
  BYTE DecimalPoint = 1;                     // 0 no decimal places, 1 two
  std::vector<TPort> Ports;                  // port numbers 0..size()-1
  std::vector<TTable> Tables;                // table numbers 1..size()
};

// The built-in default: a registering ECR the test program knows (device
// type 0, subtype 3, protocol 1.0, model 0), address 2, 4800 baud.
TState DefaultState();

// The 32 bytes of a dump block, a fixed function of device and block.
std::string DumpBlock(BYTE device, WORD block);

// Parses a whole state file; anything malformed raises EStateError naming
// the file, the line and the reason, and nothing is returned half-loaded.
// Keys left out take the default's values. Only a regular file of at most
// MaxStateFileSize bytes is read.
inline constexpr std::size_t MaxStateFileSize = 32 << 20;
TState LoadStateFile(const std::string& fileName);
// The same from text; fileName only names the source in errors.
TState ParseState(const std::string& jsonText, const std::string& fileName);
// JSON text of a state (UTF-8, indented), what LoadStateFile reads back.
std::string StateToJson(const TState& state);
// Writes through a temporary file renamed over fileName; raises Exception
// with the system's message on failure, leaving the old file intact.
void SaveStateFile(const std::string& fileName, const TState& state);

// Baud-rate code 1..8 to bit/s; 0 for another code.
int BaudCodeToRate(int code);

}  // namespace EmuState
