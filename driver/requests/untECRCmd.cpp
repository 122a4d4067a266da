/*
 * Turns the bytes of a request sent by the ECR into a typed object and turns the client's answers
 * back into reply bytes. ProcessRequest drives it: the code byte picks a factory from a constant
 * table, Parse fills the new object through its kind's Decode, the handler works on it, and
 * BuildReply puts code, result and answer together. Decoders read through a forward-only cursor,
 * so the order of their statements is the wire layout. Replies that need no client, for a bad
 * sequence, code or length, are built here without calling the handler.
 */
#include "driver/requests/untECRCmd.h"

#include <exception>

#include "driver/commands/untCUtil.h"
#include "platform/SysUtils.h"

namespace untECRCmd {

namespace {

// Reads the fields of a request in wire order, after checking that the
// layout's minimum is there.
class TFieldReader {
public:
  TFieldReader(const std::string& data, std::size_t minLength) : FData(data) {
    // One check up front covers the fixed part of the layout, so a short request fails before any
    // field is set. Bytes beyond the minimum are accepted, and a decoder that does not read them
    // ignores them.
    untCUtil::CheckLength(data, minLength);
  }
  BYTE Byte() { return static_cast<BYTE>(Int(1)); }
  WORD Word() {
    const WORD value = untCUtil::GetWord(FData, FPos);
    FPos += 2;
    return value;
  }
  // Reads size bytes at the cursor and then moves past them: Int(5) at position 2 takes bytes 2 to
  // 6 and leaves the cursor at 7. With the low byte first, 10 27 00 00 00 (hex) reads as 10000.
  std::int64_t Int(int size) {
    const auto value = static_cast<std::int64_t>(untCUtil::GetIntN(FData, FPos, size));
    FPos += static_cast<std::size_t>(size);
    return value;
  }
  // The rest of the data without blanks and control characters around it.
  std::string Barcode() { return Trim(untCUtil::GetBytes(FData, FPos)); }

private:
  // A reference, not a copy: the string must outlive the reader. The decoders meet this by
  // building the reader on the stack over their own parameter.
  const std::string& FData;
  std::size_t FPos = 0;
};

// The 45 bytes common to the three discount answers: 40 of text, then 5 of sum.
std::string DiscountAnswer(const std::string& text, std::int64_t summ) {
  return TextField(text) + NumberField(summ);
}

template <class T>
std::unique_ptr<TEcrCmd> CreateRequest() {
  return std::make_unique<T>();
}

struct TRequestClassRec {
  BYTE Code;
  TEcrCmdClass Class;
};

// The only list of codes that ProcessRequest accepts. A new kind needs a row here, or its requests
// are answered with resUnknownRequest, and a case in TEvents::Dispatch, or they never reach the
// sink.
constexpr TRequestClassRec RequestClasses[] = {
    {TPayIn::RequestCode, CreateRequest<TPayIn>},   {TPayOut::RequestCode, CreateRequest<TPayOut>},
    {TSClose::RequestCode, CreateRequest<TSClose>}, {TRFree::RequestCode, CreateRequest<TRFree>},
    {TRCode::RequestCode, CreateRequest<TRCode>},   {TRBCode::RequestCode, CreateRequest<TRBCode>},
    {TDFree::RequestCode, CreateRequest<TDFree>},   {TDCode::RequestCode, CreateRequest<TDCode>},
    {TDBCode::RequestCode, CreateRequest<TDBCode>}, {TDQuery::RequestCode, CreateRequest<TDQuery>},
    {TPFree::RequestCode, CreateRequest<TPFree>},   {TPQuery::RequestCode, CreateRequest<TPQuery>},
    {TRClose::RequestCode, CreateRequest<TRClose>}, {TRCancel::RequestCode, CreateRequest<TRCancel>},
};

// Code and result byte: a whole reply when there is no answer.
std::string ReplyHead(BYTE code, BYTE result) {
  // The braces select the initializer-list constructor, so the string always has two characters,
  // even when the result byte is 0.
  return {static_cast<char>(code), static_cast<char>(result)};
}

}  // namespace

std::string TextField(const std::string& text) {
  std::string field = text.substr(0, TextFieldSize);
  // Only pads, as the line before has already cut the text: a name of 4 characters gets 36 blanks,
  // one of 50 loses its last 10.
  field.resize(TextFieldSize, ' ');
  return field;
}

// 300 goes out as 2C 01 00 00 00 (hex), and -1 as five FF bytes. Bits above the fortieth are
// dropped without an error.
std::string NumberField(std::int64_t value) { return untCUtil::Int64ToBytes(NumberFieldSize, value); }

// --- TEcrCmd ---

std::string TEcrCmd::GetAnswer() const { return {}; }

void TEcrCmd::Decode(const std::string&) {}

bool TEcrCmd::Parse(const std::string& data) {
  // Stored before decoding, so the raw bytes can still be read from the object when Parse returns
  // false.
  Data = data;
  try {
    Decode(data);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string TEcrCmd::BuildReply() const {
  // The answer follows whatever Result holds, so a refusal by the client has the same length as a
  // success: 52 bytes for TRCode, 2 for kinds without an answer.
  return ReplyHead(GetCode(), Result) + GetAnswer();
}

// --- decoding ---

void TPayCmd::Decode(const std::string& data) {
  // The minimum of 17 is 6 for the sum, 7 single bytes and 2 words.
  TFieldReader r(data, MinLength);
  // The sum takes six bytes here, not the NumberFieldSize of the other requests. Each read is a
  // statement of its own because swapping two of them would shift what both fields receive.
  Summ = r.Int(6);
  Day = r.Byte();
  Month = r.Byte();
  Year = r.Byte();
  Hour = r.Byte();
  Min = r.Byte();
  Sec = r.Byte();
  Operator = r.Byte();
  DocNum = r.Word();
  Number = r.Word();
}

void TRFree::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  RegSign = r.Byte();
  Quantity = r.Int(NumberFieldSize);
  Price = r.Int(NumberFieldSize);
  Department = r.Byte();
  Operator = r.Byte();
}

void TRCode::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  RegSign = r.Byte();
  Quantity = r.Int(NumberFieldSize);
  Code = r.Int(NumberFieldSize);
  Operator = r.Byte();
}

void TRBCode::Decode(const std::string& data) {
  // The fixed fields take 8 bytes and the minimum is 9, so at least one byte of barcode must
  // arrive, though trimming may still leave it empty.
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  RegSign = r.Byte();
  Quantity = r.Int(NumberFieldSize);
  Operator = r.Byte();
  // Must be the last read: it takes everything after the cursor and does not move it.
  Barcode = r.Barcode();
}

void TDFree::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  DscSign = r.Byte();
  RegSign = r.Byte();
  Summ = r.Int(NumberFieldSize);
  Operator = r.Byte();
}

void TDCode::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  DscSign = r.Byte();
  RegSign = r.Byte();
  Code = r.Int(NumberFieldSize);
  RecSumm = r.Int(NumberFieldSize);
  Operator = r.Byte();
}

void TDBCode::Decode(const std::string& data) {
  // The fixed fields alone make up the 9 bytes, so a request that ends after Operator decodes with
  // an empty Barcode.
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  DscSign = r.Byte();
  RegSign = r.Byte();
  RecSumm = r.Int(NumberFieldSize);
  Operator = r.Byte();
  Barcode = r.Barcode();
}

void TDQuery::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  DscSign = r.Byte();
  RegSign = r.Byte();
  RecSumm = r.Int(NumberFieldSize);
  Operator = r.Byte();
}

void TPFree::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  PayType = r.Byte();
  RegType = r.Byte();
  RegSign = r.Byte();
  Summ = r.Int(NumberFieldSize);
  Operator = r.Byte();
}

void TPQuery::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  RegType = r.Byte();
  RegSign = r.Byte();
  RecSumm = r.Int(NumberFieldSize);
  Operator = r.Byte();
}

void TReceiptRec::Decode(const std::string& data) {
  TFieldReader r(data, MinLength);
  Operator = r.Byte();
  RegType = r.Byte();
  Day = r.Byte();
  Month = r.Byte();
  Year = r.Byte();
  Hour = r.Byte();
  Min = r.Byte();
  Sec = r.Byte();
  DocNum = r.Word();
  RecNum = r.Word();
}

// --- answers ---

std::string TRCode::GetAnswer() const {
  // 50 bytes in fixed positions: name 40, price 5, then department and four tax bytes.
  return TextField(WareName) + NumberField(Price) +
         std::string{static_cast<char>(Department), static_cast<char>(Tax1), static_cast<char>(Tax2),
                     static_cast<char>(Tax3), static_cast<char>(Tax4)};
}

std::string TRBCode::GetAnswer() const {
  // The code look-up's 50 bytes with the barcode type in front and the weight behind, 56 in all.
  return static_cast<char>(BarcodeType) + TextField(WareName) + NumberField(Price) +
         std::string{static_cast<char>(Department), static_cast<char>(Tax1), static_cast<char>(Tax2),
                     static_cast<char>(Tax3), static_cast<char>(Tax4)} +
         NumberField(Weight);
}

std::string TDCode::GetAnswer() const { return DiscountAnswer(DscText, DscSumm); }

std::string TDBCode::GetAnswer() const { return DiscountAnswer(DscText, DscSumm); }

std::string TDQuery::GetAnswer() const { return DiscountAnswer(DscText, DscSumm); }

std::string TPQuery::GetAnswer() const { return static_cast<char>(PayType) + NumberField(PaySumm); }

std::string TRClose::GetAnswer() const {
  return NumberField(Tax1Summ) + NumberField(Tax2Summ) + NumberField(Tax3Summ) + NumberField(Tax4Summ);
}

// --- lookup and the cycle ---

TEcrCmdClass FindRequestClass(BYTE code) {
  for (const TRequestClassRec& rec : RequestClasses)
    if (rec.Code == code) return rec.Class;
  // ProcessRequest tests for this before it calls the factory.
  return nullptr;
}

std::optional<std::string> ProcessRequest(const std::string& payload, BYTE source, bool commit,
                                          bool rollback, bool outOfSequence,
                                          const TRequestHandler& handler) {
  if (payload.empty()) return std::nullopt;
  const auto code = static_cast<BYTE>(payload[0]);
  // Tested before the look-up, so a frame out of sequence gets this result even when its code is
  // unknown, and no request object is made.
  if (outOfSequence) return ReplyHead(code, resOutOfSequence);
  const TEcrCmdClass requestClass = FindRequestClass(code);
  if (!requestClass) return ReplyHead(code, resUnknownRequest);
  // A new object for each frame: answers left from an earlier request cannot get into this reply.
  const std::unique_ptr<TEcrCmd> request = requestClass();
  // The code byte is cut off because decoders count from the byte after it. A payload of the code
  // alone gives empty data, which is below each kind's minimum.
  if (!request->Parse(payload.substr(1))) return ReplyHead(request->GetCode(), resBadRequest);
  // Set before the handler runs, since the dispatcher passes address and both flags on to the
  // client.
  request->Addr = source;
  request->Commit = commit;
  request->Rollback = rollback;
  // Comes after parsing, so unknown and malformed requests are still answered when no handler is
  // set.
  if (!handler) return std::nullopt;
  handler(*request);
  return request->BuildReply();
}

}  // namespace untECRCmd
