#pragma once
// The commands the driver sends to the ECR. A command builds its request
// bytes, tells the link driver how long to wait, and decodes the reply
// payload (the reply bytes after command code and result byte) into its
// fields. Request parameters are public fields set before execution; decoded
// fields keep their values until the next reply overwrites them. Texts are
// 8-bit as the ECR sends them.
#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace untCmd {

class TECRCommand {
public:
  virtual ~TECRCommand() = default;

  // Request bytes, the command code first.
  virtual std::string EncodeRequest() const = 0;
  // Fixed part of the reply time-out, ms.
  virtual int BaseTimeout() const;
  // False: the request is sent once and no reply is awaited.
  virtual bool NeedsReply() const;
  // Expected reply payload length; a time-out figure, not a check.
  virtual int ReplyLength() const;
  // Reads the payload into the fields; a payload too short raises.
  virtual void DecodeReply(const std::string& payload);

  // ReplyLength plus command code and result byte.
  int ReplyFrameLength() const;
  // Keeps the reply, takes its result byte and decodes the payload whatever
  // the result byte says. Any failure on the way becomes -199; fields
  // decoded before it keep their new values.
  void ProcessReply(const std::string& reply);

  // The whole reply as received; empty before the first.
  const std::string& Data() const { return FData; }
  // The ECR's result code, 0 = success; 0 before the first reply.
  BYTE ResultByte() const { return FResultByte; }

private:
  std::string FData;
  BYTE FResultByte = 0;
};

// ---- Status and information ---------------------------------------------

// 0x11: state of the ECR. Dates and times stay as their raw bytes.
class TECRState : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE Operator = 0;
  std::string SoftwareVersion;  // "1.0": two characters joined by a full stop
  WORD SoftwareBuild = 0;
  BYTE SWDay = 0;
  BYTE SWMonth = 0;
  BYTE SWYear = 0;  // within the century
  WORD DocNumber = 0;
  WORD Flags = 0;
  BYTE Mode = 0;
  BYTE SubMode = 0;
  BYTE Port = 0;
  BYTE ECRDay = 0;
  BYTE ECRMonth = 0;
  BYTE ECRYear = 0;  // within the century
  BYTE ECRHour = 0;
  BYTE ECRMinute = 0;
  BYTE ECRSecond = 0;
};

// 0x12: state of the fiscal memory. A BCD number whose bytes are all 0xFF
// clears its validity flag and keeps its previous value.
class TFMState : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int BaseTimeout() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  std::string SoftwareVersion;  // trimmed
  WORD SoftwareBuild = 0;
  std::int64_t Serial = 0;
  bool SerialValid = false;
  WORD ShiftNumber = 0;
  WORD FreeRecords = 0;
  BYTE FiscCount = 0;
  BYTE RestFiscCount = 0;
  std::int64_t INN = 0;
  bool INNValid = false;
  BYTE ECLActCount = 0;
  BYTE ECLRestActCount = 0;
  std::int64_t ECLNumber = 0;
  bool ECLNumberValid = false;
};

// 0xFC: device description.
class TDeviceInfo : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE DeviceType = 0;
  BYTE DeviceSubType = 0;
  BYTE ProtocolVersion = 0;
  BYTE ProtocolSubVersion = 0;
  BYTE Model = 0;
  BYTE Language = 0;
  std::string Name;  // trimmed
};

// 0x10: name of a status bit.
class TBitName : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE BitNumber = 0;  // request
  std::string Name;    // at most 20 characters, trimmed
};

// 0x01: one 32-byte block of an ECR memory device.
class TDump : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE DeviceNumber = 0;  // request
  WORD BlockNumber = 0;   // request
  WORD BlockCount = 0;
  std::string BlockData;  // at most 32 bytes
};

// 0x15: settings of one of the ECR's serial ports.
class TGetPort : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE Port = 0;  // request
  BYTE BaudRate = 0;  // code 1..8
  BYTE TimeOut = 0;   // byte receive time-out
};

// ---- Registers -----------------------------------------------------------

// 0x1A: money register, unsigned hundredths of the currency unit.
class TCashRegister : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  WORD RegisterNumber = 0;  // request
  std::uint64_t Value = 0;  // up to 6 bytes
};

// 0x1B: operational register.
class TActionRegister : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  WORD RegisterNumber = 0;  // request
  WORD Value = 0;
};

// 0x1C: stock register, signed thousandths.
class TGetRestRegister : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  WORD RegisterNumber = 0;  // request
  std::int64_t Value = 0;   // the reply's signed 32 bits
};

// 0x1D: writes a stock register; the value goes out in 5 bytes.
class TSetRestRegister : public TECRCommand {
public:
  std::string EncodeRequest() const override;

  WORD RegisterNumber = 0;
  std::int64_t Value = 0;  // thousandths
};

// ---- Tables --------------------------------------------------------------

// 0x2D: layout of a table.
class TTableInfo : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE Table = 0;  // request
  std::string TableName;  // trimmed
  WORD RowCount = 0;
  BYTE FieldCount = 0;
};

// 0x2E: layout of a table field.
class TFieldInfo : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE Table = 0;  // request
  BYTE Field = 0;  // request
  std::string Name;  // trimmed
  BYTE FieldType = 0;  // ECRConst::ftNumeric, ftText
  BYTE Size = 0;
  LONG MinValue = 0;
  LONG MaxValue = 0;
};

// 0x1F: value of one field of one row. A numeric value comes out as unsigned
// decimal text, a text value byte for byte.
class TGetTable : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int ReplyLength() const override;
  void DecodeReply(const std::string& payload) override;

  BYTE Table = 0;  // request
  WORD Row = 0;    // request
  BYTE Field = 0;  // request
  BYTE FieldType = 0;
  std::string Value;
};

// 0x1E: writes one field of one row. A numeric value must be signed 32-bit
// decimal text: otherwise EncodeRequest raises EConvertError.
class TSetTable : public TECRCommand {
public:
  std::string EncodeRequest() const override;

  BYTE Table = 0;
  WORD Row = 0;
  BYTE Field = 0;
  BYTE FieldType = 0;
  std::string Value;
};

// ---- Settings and others (only the result byte counts) -------------------

// 0x14: writes what TGetPort reads.
class TSetPort : public TECRCommand {
public:
  std::string EncodeRequest() const override;

  BYTE Port = 0;
  BYTE BaudRate = 0;
  BYTE TimeOut = 0;
};

// 0x22: calendar. The year goes out modulo 100; no calendar check.
class TSetDate : public TECRCommand {
public:
  std::string EncodeRequest() const override;

  BYTE Day = 0;
  BYTE Month = 0;
  WORD Year = 0;
};

// 0x21: clock.
class TSetTime : public TECRCommand {
public:
  std::string EncodeRequest() const override;

  BYTE Hour = 0;
  BYTE Minute = 0;
  BYTE Second = 0;
};

// 0x20: decimal point, 0 no decimal places, 1 two decimal places.
class TSetPoint : public TECRCommand {
public:
  std::string EncodeRequest() const override;

  BYTE Position = 0;
};

// 0x24: restores the tables to their initial values.
class TInitTables : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  int BaseTimeout() const override;
};

// 0x13: sounds the beeper.
class TBeep : public TECRCommand {
public:
  std::string EncodeRequest() const override;
};

// 0xFA: sent once to address 0; every ECR on the line answers it, and the
// answers arrive as search replies, not as the reply of this command.
class TSearch : public TECRCommand {
public:
  std::string EncodeRequest() const override;
  bool NeedsReply() const override;
};

}  // namespace untCmd
