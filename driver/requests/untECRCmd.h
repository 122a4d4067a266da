#pragma once
// Requests that the ECR sends by itself in petrol mode: decoding of their
// data, the client's answers and the reply that goes back, and the cycle the
// link runs for each request frame.
//
// Numbers are little-endian on the wire and held as 64-bit integers, never
// scaled. Texts in answers are 8-bit and go out as exactly 40 bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/WinTypes.h"

namespace untECRCmd {

// Result bytes of the replies the driver gives without asking the client.
constexpr BYTE resUnknownRequest = 0xC9;
constexpr BYTE resBadRequest = 0xCA;
constexpr BYTE resOutOfSequence = 0xCC;

constexpr std::size_t TextFieldSize = 40;
constexpr int NumberFieldSize = 5;

// One request of the ECR, alive for one pass of the request cycle.
class TEcrCmd {
public:
  virtual ~TEcrCmd() = default;

  BYTE Addr = 0;     // network address of the ECR that sent it
  std::string Data;  // the bytes after the code byte, as received
  bool Commit = false;
  bool Rollback = false;
  BYTE Result = 0;  // result byte of the reply, set by the client

  // Reply payload after the code and result bytes.
  virtual std::string GetAnswer() const;
  virtual BYTE GetCode() const = 0;

  // Keeps data and decodes it; false when it does not decode (too short).
  // Never raises.
  bool Parse(const std::string& data);
  // Code, Result, GetAnswer.
  std::string BuildReply() const;

protected:
  // Reads the fields from data (the bytes after the code byte); raises when
  // data is shorter than the layout of the kind.
  virtual void Decode(const std::string& data);
};

// PayIn, PayOut, SClose: a sum with date, time, operator and numbers.
class TPayCmd : public TEcrCmd {
public:
  static constexpr std::size_t MinLength = 17;
  std::int64_t Summ = 0;
  BYTE Day = 0, Month = 0, Year = 0, Hour = 0, Min = 0, Sec = 0;
  BYTE Operator = 0;
  WORD DocNum = 0;
  WORD Number = 0;

protected:
  void Decode(const std::string& data) override;
};

class TPayIn : public TPayCmd {
public:
  static constexpr BYTE RequestCode = 0x50;
  BYTE GetCode() const override { return RequestCode; }
};

class TPayOut : public TPayCmd {
public:
  static constexpr BYTE RequestCode = 0x51;
  BYTE GetCode() const override { return RequestCode; }
};

class TSClose : public TPayCmd {
public:
  static constexpr BYTE RequestCode = 0x52;
  BYTE GetCode() const override { return RequestCode; }
};

// Registration by free price.
class TRFree : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x80;
  static constexpr std::size_t MinLength = 14;
  BYTE RegType = 0, RegSign = 0;
  std::int64_t Quantity = 0;
  std::int64_t Price = 0;
  BYTE Department = 0;
  BYTE Operator = 0;
  BYTE GetCode() const override { return RequestCode; }

protected:
  void Decode(const std::string& data) override;
};

// Registration by ware code; the client answers with the ware.
class TRCode : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x81;
  static constexpr std::size_t MinLength = 13;
  BYTE RegType = 0, RegSign = 0;
  std::int64_t Quantity = 0;
  std::int64_t Code = 0;
  BYTE Operator = 0;
  // Answer.
  std::string WareName;
  std::int64_t Price = 0;
  BYTE Department = 0;
  BYTE Tax1 = 0, Tax2 = 0, Tax3 = 0, Tax4 = 0;

  BYTE GetCode() const override { return RequestCode; }
  std::string GetAnswer() const override;

protected:
  void Decode(const std::string& data) override;
};

// Registration by barcode; the client answers with the ware.
class TRBCode : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x82;
  static constexpr std::size_t MinLength = 9;
  BYTE RegType = 0, RegSign = 0;
  std::int64_t Quantity = 0;
  BYTE Operator = 0;
  std::string Barcode;
  // Answer.
  BYTE BarcodeType = 0;
  std::string WareName;
  std::int64_t Price = 0;
  BYTE Department = 0;
  BYTE Tax1 = 0, Tax2 = 0, Tax3 = 0, Tax4 = 0;
  std::int64_t Weight = 0;

  BYTE GetCode() const override { return RequestCode; }
  std::string GetAnswer() const override;

protected:
  void Decode(const std::string& data) override;
};

// Free discount. On the wire the discount sign comes before the register sign.
class TDFree : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x83;
  static constexpr std::size_t MinLength = 9;
  BYTE RegType = 0, DscSign = 0, RegSign = 0;
  std::int64_t Summ = 0;
  BYTE Operator = 0;
  BYTE GetCode() const override { return RequestCode; }

protected:
  void Decode(const std::string& data) override;
};

// Discount by code; the client answers with its text and sum.
class TDCode : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x84;
  static constexpr std::size_t MinLength = 14;
  BYTE RegType = 0, DscSign = 0, RegSign = 0;
  std::int64_t Code = 0;
  std::int64_t RecSumm = 0;
  BYTE Operator = 0;
  // Answer.
  std::string DscText;
  std::int64_t DscSumm = 0;

  BYTE GetCode() const override { return RequestCode; }
  std::string GetAnswer() const override;

protected:
  void Decode(const std::string& data) override;
};

// Discount by barcode (which may be empty).
class TDBCode : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x85;
  static constexpr std::size_t MinLength = 9;
  BYTE RegType = 0, DscSign = 0, RegSign = 0;
  std::int64_t RecSumm = 0;
  BYTE Operator = 0;
  std::string Barcode;
  // Answer.
  std::string DscText;
  std::int64_t DscSumm = 0;

  BYTE GetCode() const override { return RequestCode; }
  std::string GetAnswer() const override;

protected:
  void Decode(const std::string& data) override;
};

// Discount queried from the PC.
class TDQuery : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x86;
  static constexpr std::size_t MinLength = 9;
  BYTE RegType = 0, DscSign = 0, RegSign = 0;
  std::int64_t RecSumm = 0;
  BYTE Operator = 0;
  // Answer.
  std::string DscText;
  std::int64_t DscSumm = 0;

  BYTE GetCode() const override { return RequestCode; }
  std::string GetAnswer() const override;

protected:
  void Decode(const std::string& data) override;
};

// Free payment.
class TPFree : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x87;
  static constexpr std::size_t MinLength = 9;
  BYTE PayType = 0, RegType = 0, RegSign = 0;
  std::int64_t Summ = 0;
  BYTE Operator = 0;
  BYTE GetCode() const override { return RequestCode; }

protected:
  void Decode(const std::string& data) override;
};

// Payment queried from the PC.
class TPQuery : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x88;
  static constexpr std::size_t MinLength = 8;
  BYTE RegType = 0, RegSign = 0;
  std::int64_t RecSumm = 0;
  BYTE Operator = 0;
  // Answer.
  BYTE PayType = 0;
  std::int64_t PaySumm = 0;

  BYTE GetCode() const override { return RequestCode; }
  std::string GetAnswer() const override;

protected:
  void Decode(const std::string& data) override;
};

// The fields that closing and cancelling a receipt share.
struct TReceiptRec {
  static constexpr std::size_t MinLength = 12;
  BYTE Operator = 0, RegType = 0;
  BYTE Day = 0, Month = 0, Year = 0, Hour = 0, Min = 0, Sec = 0;
  WORD DocNum = 0;
  WORD RecNum = 0;
  void Decode(const std::string& data);
};

// Receipt close; the client answers with the four tax sums.
class TRClose : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x90;
  TReceiptRec Receipt;
  // Answer.
  std::int64_t Tax1Summ = 0, Tax2Summ = 0, Tax3Summ = 0, Tax4Summ = 0;

  BYTE GetCode() const override { return RequestCode; }
  std::string GetAnswer() const override;

protected:
  void Decode(const std::string& data) override { Receipt.Decode(data); }
};

// Receipt cancel.
class TRCancel : public TEcrCmd {
public:
  static constexpr BYTE RequestCode = 0x91;
  TReceiptRec Receipt;
  BYTE GetCode() const override { return RequestCode; }

protected:
  void Decode(const std::string& data) override { Receipt.Decode(data); }
};

// A request class: makes a fresh request object of its kind.
using TEcrCmdClass = std::unique_ptr<TEcrCmd> (*)();

// The class of request code, or nullptr when the code is no request.
TEcrCmdClass FindRequestClass(BYTE code);

// A text answer as it goes out: cut to 40 bytes, padded with blanks.
std::string TextField(const std::string& text);
// A number answer as it goes out: the low five bytes of its two's complement.
std::string NumberField(std::int64_t value);

// Works on the request in place: sets Result and the answers. May raise.
using TRequestHandler = std::function<void(TEcrCmd&)>;

// The request cycle for one request frame: payload is the frame's data (code
// byte first) from address source. Gives the reply payload, or none when
// nothing is to be sent (no handler, or an empty payload). A failure of the
// handler propagates and no reply is due.
std::optional<std::string> ProcessRequest(const std::string& payload, BYTE source, bool commit,
                                          bool rollback, bool outOfSequence,
                                          const TRequestHandler& handler);

}  // namespace untECRCmd
