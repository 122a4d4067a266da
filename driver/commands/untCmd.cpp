/*
 * Builds the ECR's request payloads and unpacks its replies, one class per command. EncodeRequest
 * puts the command code first, then the parameters from the object's fields, so these must be set
 * beforehand. A reply enters through the base class's ProcessReply, which keeps the raw bytes,
 * takes the result byte and passes the rest to the command's DecodeReply. Offsets in the
 * DecodeReply methods therefore count from the byte after the result byte.
 */
#include "driver/commands/untCmd.h"

#include <exception>
#include <initializer_list>

#include "driver/commands/ECRConst.h"
#include "driver/commands/untCUtil.h"
#include "driver/commands/untError.h"
#include "driver/commands/untUtil.h"
#include "platform/SysUtils.h"

namespace untCmd {

using namespace ECRConst;
using untCUtil::CheckLength;
using untCUtil::GetIntN;
using untCUtil::GetLongInt;
using untCUtil::GetWord;
using untCUtil::WordToBytes;
using untUtil::TrimCopy;

namespace {

// Building from a range keeps zero bytes, which a C string would end at. Braces refuse a narrowing
// int, hence the cast in TSetDate.
std::string Bytes(std::initializer_list<BYTE> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A missing byte makes at() throw, which ProcessReply turns into the bad-data error.
BYTE ByteAt(const std::string& payload, std::size_t i) { return static_cast<BYTE>(payload.at(i)); }

// A packed BCD number of the fiscal memory: all bytes 0xFF mean "not set",
// which leaves the number as it was.
void DecodeOptionalBcd(const std::string& payload, std::size_t i, std::size_t n, std::int64_t& number,
                       bool& valid) {
  std::string bytes = payload.substr(i, n);
  // This test must come before the conversion: a nibble of F is no decimal digit, so BcdToInt64
  // would raise on an unset number.
  if (bytes.find_first_not_of('\xFF') == std::string::npos) {
    valid = false;
    return;
  }
  number = untCUtil::BcdToInt64(bytes);
  valid = true;
}

}  // namespace

// ---- TECRCommand -----------------------------------------------------------

int TECRCommand::BaseTimeout() const { return 1000; }
bool TECRCommand::NeedsReply() const { return true; }
int TECRCommand::ReplyLength() const { return 0; }
void TECRCommand::DecodeReply(const std::string&) {}

// Two more for the command code and the result byte: TECRState's 21 bytes make 23.
int TECRCommand::ReplyFrameLength() const { return ReplyLength() + 2; }

void TECRCommand::ProcessReply(const std::string& reply) {
  // Stored before any check, so the raw reply is kept even when decoding fails.
  FData = reply;
  try {
    CheckLength(reply, 2);
    // Set before DecodeReply, which runs whatever the value is; the result byte is thus already
    // stored if the remaining data proves too short.
    FResultByte = static_cast<BYTE>(reply[1]);
    DecodeReply(reply.substr(2));
  } catch (const std::exception&) {
    untError::RaiseBadData();
  }
}

// ---- Status and information ------------------------------------------------

std::string TECRState::EncodeRequest() const { return Bytes({cmdECRState}); }
int TECRState::ReplyLength() const { return 21; }

void TECRState::DecodeReply(const std::string& p) {
  CheckLength(p, 21);
  Operator = ByteAt(p, 0);
  // Both bytes are characters, not numbers: '2' and '5' give "2.5". The length check above covers
  // these unchecked accesses.
  SoftwareVersion = {p[1], '.', p[2]};
  SoftwareBuild = GetWord(p, 3);
  SWDay = ByteAt(p, 5);
  SWMonth = ByteAt(p, 6);
  SWYear = ByteAt(p, 7);
  DocNumber = GetWord(p, 8);
  Flags = GetWord(p, 10);
  Mode = ByteAt(p, 12);
  SubMode = ByteAt(p, 13);
  Port = ByteAt(p, 14);
  ECRDay = ByteAt(p, 15);
  ECRMonth = ByteAt(p, 16);
  ECRYear = ByteAt(p, 17);
  ECRHour = ByteAt(p, 18);
  ECRMinute = ByteAt(p, 19);
  ECRSecond = ByteAt(p, 20);
}

std::string TFMState::EncodeRequest() const { return Bytes({cmdFMState}); }
int TFMState::BaseTimeout() const { return 5000; }
int TFMState::ReplyLength() const { return 28; }

void TFMState::DecodeReply(const std::string& p) {
  // The full length is required up front, so the BCD slices below are complete: bytes 5 to 8, 15
  // to 20 and 23 to 27.
  CheckLength(p, 28);
  SoftwareVersion = TrimCopy(p, 0, 3);
  SoftwareBuild = GetWord(p, 3);
  DecodeOptionalBcd(p, 5, 4, Serial, SerialValid);
  ShiftNumber = GetWord(p, 9);
  FreeRecords = GetWord(p, 11);
  FiscCount = ByteAt(p, 13);
  RestFiscCount = ByteAt(p, 14);
  DecodeOptionalBcd(p, 15, 6, INN, INNValid);
  ECLActCount = ByteAt(p, 21);
  ECLRestActCount = ByteAt(p, 22);
  DecodeOptionalBcd(p, 23, 5, ECLNumber, ECLNumberValid);
}

std::string TDeviceInfo::EncodeRequest() const { return Bytes({cmdDeviceInfo}); }
int TDeviceInfo::ReplyLength() const { return 28; }

void TDeviceInfo::DecodeReply(const std::string& p) {
  // Only the six fixed bytes are required. The name is whatever follows, up to 22 bytes in a reply
  // of the declared length.
  CheckLength(p, 6);
  DeviceType = ByteAt(p, 0);
  DeviceSubType = ByteAt(p, 1);
  ProtocolVersion = ByteAt(p, 2);
  ProtocolSubVersion = ByteAt(p, 3);
  Model = ByteAt(p, 4);
  Language = ByteAt(p, 5);
  Name = TrimCopy(p, 6);
}

std::string TBitName::EncodeRequest() const { return Bytes({cmdBitName, BitNumber}); }
int TBitName::ReplyLength() const { return 20; }
void TBitName::DecodeReply(const std::string& p) { Name = TrimCopy(p, 0, 20); }

std::string TDump::EncodeRequest() const { return Bytes({cmdDump, DeviceNumber}) + WordToBytes(BlockNumber); }
int TDump::ReplyLength() const { return 34; }

void TDump::DecodeReply(const std::string& p) {
  // One byte alone is accepted, with the high half as zero, and the block may then be short or
  // empty; a reply without data raises.
  BlockCount = static_cast<WORD>(GetIntN(p, 0, 2));
  BlockData = untCUtil::GetBytes(p, 2, 32);
}

std::string TGetPort::EncodeRequest() const { return Bytes({cmdGetPort, Port}); }
int TGetPort::ReplyLength() const { return 2; }

void TGetPort::DecodeReply(const std::string& p) {
  // Both bytes at once, so that a missing time-out byte reads as 0.
  std::uint64_t settings = GetIntN(p, 0, 2);
  // Low byte first: bytes 06 64 read as 0x6406, giving BaudRate 0x06 and TimeOut 0x64.
  BaudRate = static_cast<BYTE>(settings);
  TimeOut = static_cast<BYTE>(settings >> 8);
}

// ---- Registers ---------------------------------------------------------------

std::string TCashRegister::EncodeRequest() const { return Bytes({cmdCashRegister}) + WordToBytes(RegisterNumber); }
int TCashRegister::ReplyLength() const { return 6; }
// Read as unsigned, so the largest possible value is 2^48 - 1; fewer than six bytes are accepted,
// but not none.
void TCashRegister::DecodeReply(const std::string& p) { Value = GetIntN(p, 0, 6); }

std::string TActionRegister::EncodeRequest() const {
  return Bytes({cmdActionRegister}) + WordToBytes(RegisterNumber);
}
int TActionRegister::ReplyLength() const { return 2; }
void TActionRegister::DecodeReply(const std::string& p) { Value = static_cast<WORD>(GetIntN(p, 0, 2)); }

std::string TGetRestRegister::EncodeRequest() const {
  return Bytes({cmdGetRestRegister}) + WordToBytes(RegisterNumber);
}
int TGetRestRegister::ReplyLength() const { return 2; }

void TGetRestRegister::DecodeReply(const std::string& p) {
  CheckLength(p, 4);
  Value = GetLongInt(p, 0);
}

std::string TSetRestRegister::EncodeRequest() const {
  // Five low bytes, least significant first; -1 goes out as five FF bytes.
  return Bytes({cmdSetRestRegister}) + WordToBytes(RegisterNumber) + untCUtil::Int64ToBytes(5, Value);
}

// ---- Tables --------------------------------------------------------------------

std::string TTableInfo::EncodeRequest() const { return Bytes({cmdTableInfo, Table}); }
int TTableInfo::ReplyLength() const { return 43; }

void TTableInfo::DecodeReply(const std::string& p) {
  CheckLength(p, 43);
  TableName = TrimCopy(p, 0, 40);
  RowCount = GetWord(p, 40);
  FieldCount = ByteAt(p, 42);
}

std::string TFieldInfo::EncodeRequest() const { return Bytes({cmdFieldInfo, Table, Field}); }
int TFieldInfo::ReplyLength() const { return 50; }

void TFieldInfo::DecodeReply(const std::string& p) {
  CheckLength(p, 50);
  Name = TrimCopy(p, 0, 40);
  FieldType = ByteAt(p, 40);
  Size = ByteAt(p, 41);
  // The limits are signed 32-bit values, so FF FF FF FF reads as -1.
  MinValue = GetLongInt(p, 42);
  MaxValue = GetLongInt(p, 46);
}

std::string TGetTable::EncodeRequest() const {
  return Bytes({cmdGetTable, Table}) + WordToBytes(Row) + Bytes({Field});
}
int TGetTable::ReplyLength() const { return 28; }

void TGetTable::DecodeReply(const std::string& p) {
  // Only the type byte is required. A text may be empty and keeps its padding and zero bytes, as
  // nothing is trimmed; a numeric field needs at least one value byte, or GetIntN raises.
  CheckLength(p, 1);
  FieldType = ByteAt(p, 0);
  if (FieldType == ftNumeric)
    Value = std::to_string(GetIntN(p, 1, 8));
  else
    Value = p.substr(1);
}

// FieldType selects the encoding, so it must be set along with Value. Numeric text becomes four
// bytes, "300" giving 2C 01 00 00; other text is sent as it stands with one closing zero byte and
// no padding.
std::string TSetTable::EncodeRequest() const {
  // The value first: a numeric text that is no number fails before anything
  // is built.
  std::string value = FieldType == ftNumeric ? untCUtil::IntToBytes(4, StrToInt(Value)) : Value + '\0';
  return Bytes({cmdSetTable, Table}) + WordToBytes(Row) + Bytes({Field, FieldType}) + value;
}

// ---- Settings and others ---------------------------------------------------------

std::string TSetPort::EncodeRequest() const { return Bytes({cmdSetPort, Port, BaudRate, TimeOut}); }

std::string TSetDate::EncodeRequest() const {
  // The year goes out as two digits in one binary byte: 2024 is sent as 24 (0x18).
  return Bytes({cmdSetDate, Day, Month, static_cast<BYTE>(Year % 100)});
}

std::string TSetTime::EncodeRequest() const { return Bytes({cmdSetTime, Hour, Minute, Second}); }

std::string TSetPoint::EncodeRequest() const { return Bytes({cmdSetPoint, Position}); }

std::string TInitTables::EncodeRequest() const { return Bytes({cmdInitTables}); }
// Fifteen times the default and the longest base timeout among these commands.
int TInitTables::BaseTimeout() const { return 15000; }

std::string TBeep::EncodeRequest() const { return Bytes({cmdBeep}); }

std::string TSearch::EncodeRequest() const { return Bytes({cmdSearch}); }
// The one command here that expects no reply; it keeps the base class's zero length and empty
// DecodeReply.
bool TSearch::NeedsReply() const { return false; }

}  // namespace untCmd
