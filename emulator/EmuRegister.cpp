/*
 * Plays the register's side of the protocol: takes a request payload, carries it out on an
 * in-memory TState and builds the reply payload. Answer returns the stored reply for a repeated
 * request; otherwise it calls Execute and stores the result with the numbers that identify it.
 * Execute reads parameters through TParams, checks them, and either builds the reply's data or
 * sets an error code through fail. Changes made by one request are seen by those after it, and by
 * LineRate.
 */
#include "emulator/EmuRegister.h"

#include <ctime>

#include "driver/commands/untCUtil.h"

namespace EmuRegister {

using namespace EmuState;
using untCUtil::IntToBytes;
using untCUtil::WordToBytes;

namespace {

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// Text padded with blanks (or cut) to exactly n characters.
std::string Fixed(const std::string& text, std::size_t n, char pad = ' ') {
  std::string s = text.substr(0, n);
  s.resize(n, pad);
  return s;
}

// Packed BCD of digits digits, most significant byte last; all 0xFF when
// the number was never entered.
std::string Bcd(const std::optional<std::uint64_t>& number, int digits) {
  // 1234 with four digits gives 0x34 0x12: each pass packs the two lowest digits into one byte,
  // then drops them from v. digits must be even, and digits beyond that count are lost.
  const std::size_t bytes = static_cast<std::size_t>(digits / 2);
  if (!number) return std::string(bytes, '\xFF');
  std::string out;
  std::uint64_t v = *number;
  for (std::size_t i = 0; i < bytes; ++i) {
    out += Byte(static_cast<int>(((v / 10 % 10) << 4) | (v % 10)));
    v /= 100;
  }
  return out;
}

// Payload length of each command's good reply: an error reply carries as
// many zero bytes, so that the PC's decoder reaches the result byte.
std::size_t ReplyLength(BYTE code) {
  // The values must match what Execute builds, so a changed reply needs a change here too.
  // Commands whose good reply ends with the result byte take the default of 0.
  switch (code) {
    case 0x01: return 34;
    case 0x10: return 20;
    case 0x11: return 21;
    case 0x12: return 28;
    case 0x15: return 2;
    case 0x1A: return 6;
    case 0x1B: return 2;
    case 0x1C: return 4;
    case 0x1F: return 2;
    case 0x2D: return 43;
    case 0x2E: return 50;
    case 0xFC: return 6;
    default: return 0;
  }
}

// The register's clock is only an offset in seconds to the host's, so it runs on by itself between
// requests. The result is local time.
std::tm Clock(std::int64_t offset) {
  const std::time_t now = std::time(nullptr) + offset;
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// The clock offset that makes the register show tm now; false when tm is no
// real date and time.
bool SetClock(std::tm tm, std::int64_t& offset) {
  const std::tm wanted = tm;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime does not refuse impossible dates but normalises them: 30 February comes back as 1 or 2
  // March. A changed field thus reveals bad input, and offset keeps its old value.
  if (t == -1 || tm.tm_year != wanted.tm_year || tm.tm_mon != wanted.tm_mon || tm.tm_mday != wanted.tm_mday ||
      tm.tm_hour != wanted.tm_hour || tm.tm_min != wanted.tm_min || tm.tm_sec != wanted.tm_sec)
    return false;
  offset = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(std::time(nullptr));
  return true;
}

// Reads the request's parameters, remembering whether they were all there.
class TParams {
public:
  explicit TParams(const std::string& request) : FData(request) {}
  int Byte() { return Take(1); }
  int Word() { return Take(2); }
  // Never marks the request as short, so callers check the length themselves where it matters.
  std::string Rest() {
    std::string rest = FPos < FData.size() ? FData.substr(FPos) : std::string();
    FPos = FData.size();
    return rest;
  }
  bool Short() const { return FShort; }

private:
  int Take(std::size_t n) {
    // A missing parameter reads as 0 and the position stays, but FShort remains set for good.
    // Callers must therefore test Short before they use the values.
    if (FPos + n > FData.size()) {
      FShort = true;
      return 0;
    }
    const int v = static_cast<int>(untCUtil::GetIntN(FData, FPos, static_cast<int>(n)));
    FPos += n;
    return v;
  }
  const std::string& FData;
  std::size_t FPos = 1;  // after the command code
  bool FShort = false;
};

}  // namespace

TRegister::TRegister(TState state) : FState(std::move(state)) {}

int TRegister::LineRate() const {
  return FState.Port < FState.Ports.size() ? BaudCodeToRate(FState.Ports[FState.Port].BaudRate) : 0;
}

TAnswer TRegister::Answer(BYTE source, BYTE n1, BYTE n2, const std::string& request) {
  // The same source and numbers as last time mean a retransmission: the stored reply goes out
  // again with its old N2, and the command is not run twice. Only the latest request is
  // remembered, and FHasLast prevents a match before there is one.
  if (FHasLast && source == FLastSource && n1 == FLastN1 && n2 == FLastN2) {
    TAnswer again = FLast;
    again.Repeated = true;
    return again;
  }
  // Runs before anything is stored: if Execute throws, the last request and its reply stay as they
  // were.
  FLast.Data = Execute(request);
  FLast.N1 = n1;
  FLast.N2 = ++FReplyNo;
  FLast.Repeated = false;
  FHasLast = true;
  FLastSource = source;
  FLastN1 = n1;
  FLastN2 = n2;
  return FLast;
}

void TRegister::NextPetrolNumbers(BYTE& n1, BYTE& n2) {
  n1 = ++FPetrolN1;
  n2 = FPetrolN2;
}

std::string TRegister::Execute(const std::string& request) {
  // at throws std::out_of_range on an empty request, so the caller must supply at least the code
  // byte.
  const BYTE code = static_cast<BYTE>(request.at(0));
  TParams in(request);
  std::string out;  // the payload of a good reply
  BYTE result = rbOk;
  auto fail = [&](BYTE r) {
    result = r;
    out.clear();
  };
  TState& s = FState;
  switch (code) {
    case 0x01: {  // dump
      const int device = in.Byte(), block = in.Word();
      // Short is tested first, here and in the other commands, because a missing value reads as 0
      // and would be reported as a wrong device or the like. Devices count from 1, blocks from 0:
      // with a BlockCount of 10, block 9 is the last.
      if (in.Short())
        fail(rbBadParameters);
      else if (device < 1 || static_cast<std::size_t>(device) > s.DumpDevices.size())
        fail(rbBadDevice);
      else if (block >= s.DumpDevices[device - 1].BlockCount)
        fail(rbBadBlock);
      else
        out = WordToBytes(s.DumpDevices[device - 1].BlockCount) +
              DumpBlock(static_cast<BYTE>(device), static_cast<WORD>(block));
      break;
    }
    case 0x10: {  // bit name
      // Bits count from 0. The name takes at least 20 characters, and a longer one goes out whole
      // instead of being cut.
      const int bit = in.Byte();
      if (in.Short())
        fail(rbBadParameters);
      else if (static_cast<std::size_t>(bit) >= s.BitNames.size())
        fail(rbBadBit);
      else
        out = Fixed(s.BitNames[bit], std::max<std::size_t>(20, s.BitNames[bit].size()));
      break;
    }
    case 0x11: {  // state
      const std::tm now = Clock(s.ClockOffset);
      out = Byte(s.Operator) + Byte(s.SoftwareVersion[0]) + Byte(s.SoftwareVersion[1]) +
            WordToBytes(s.SoftwareBuild) + Byte(s.SoftwareDay) + Byte(s.SoftwareMonth) +
            Byte(s.SoftwareYear) + WordToBytes(s.DocNumber) + WordToBytes(s.Flags) + Byte(s.Mode) +
            Byte(s.SubMode) + Byte(s.Port) + Byte(now.tm_mday) + Byte(now.tm_mon + 1) +
            Byte(now.tm_year % 100) + Byte(now.tm_hour) + Byte(now.tm_min) + Byte(now.tm_sec);
      break;
    }
    case 0x12: {  // fiscal memory
      const TFiscalMemory& fm = s.FiscalMemory;
      out = Fixed(fm.SoftwareVersion, 3) + WordToBytes(fm.SoftwareBuild) + Bcd(fm.Serial, 8) +
            WordToBytes(fm.ShiftNumber) + WordToBytes(fm.FreeRecords) + Byte(fm.FiscCount) +
            Byte(fm.RestFiscCount) + Bcd(fm.INN, 12) + Byte(fm.ECLActCount) + Byte(fm.ECLRestActCount) +
            Bcd(fm.ECLNumber, 10);
      break;
    }
    case 0x13:  // beep
      break;
    case 0x14: {  // set port
      // Only a baud code with a known rate is stored. When port is the one in s.Port, LineRate
      // gives the new rate from here on.
      const int port = in.Byte(), baud = in.Byte(), timeOut = in.Byte();
      if (in.Short())
        fail(rbBadParameters);
      else if (static_cast<std::size_t>(port) >= s.Ports.size())
        fail(rbBadPort);
      else if (BaudCodeToRate(baud) == 0)
        fail(rbBadSpeed);
      else
        s.Ports[port] = TPort{static_cast<BYTE>(baud), static_cast<BYTE>(timeOut)};
      break;
    }
    case 0x15: {  // get port
      const int port = in.Byte();
      if (in.Short())
        fail(rbBadParameters);
      else if (static_cast<std::size_t>(port) >= s.Ports.size())
        fail(rbBadPort);
      else
        out = Byte(s.Ports[port].BaudRate) + Byte(s.Ports[port].TimeOut);
      break;
    }
    case 0x1A:    // money register
    case 0x1B:    // operational register
    case 0x1C: {  // stock register
      const int n = in.Word();
      // One bounds check serves the three kinds of register; their replies differ in width, 6, 2
      // and 4 bytes as in ReplyLength.
      const std::size_t count = code == 0x1A   ? s.MoneyRegisters.size()
                                : code == 0x1B ? s.OperationalRegisters.size()
                                               : s.StockRegisters.size();
      if (in.Short())
        fail(rbBadParameters);
      else if (static_cast<std::size_t>(n) >= count)
        fail(rbBadRegister);
      else if (code == 0x1A)
        out = IntToBytes(6, static_cast<std::int64_t>(s.MoneyRegisters[n]));
      else if (code == 0x1B)
        out = WordToBytes(s.OperationalRegisters[n]);
      else
        out = IntToBytes(4, s.StockRegisters[n]);
      break;
    }
    case 0x1D: {  // set stock register
      const int n = in.Word();
      const std::string raw = in.Rest();
      if (in.Short() || raw.size() < 5) {
        fail(rbBadParameters);
        break;
      }
      // 40-bit two's complement; the register holds what its reply can carry.
      std::int64_t v = static_cast<std::int64_t>(untCUtil::GetIntN(raw, 0, 5));
      // Bit 39 is the sign: five bytes of 0xFF read as 1099511627775, and less 2^40 that is -1.
      // The range check below then keeps the value within the 4 bytes that 0x1C returns.
      if (v & (std::int64_t{1} << 39)) v -= std::int64_t{1} << 40;
      if (static_cast<std::size_t>(n) >= s.StockRegisters.size())
        fail(rbBadRegister);
      else if (v < INT32_MIN || v > INT32_MAX)
        fail(rbBadValue);
      else
        s.StockRegisters[n] = v;
      break;
    }
    case 0x1E:    // set table field
    case 0x1F: {  // get table field
      const int table = in.Byte(), row = in.Word(), field = in.Byte();
      // Only a set request carries the type byte and, after it, the value.
      const int type = code == 0x1E ? in.Byte() : 0;
      if (in.Short()) {
        fail(rbBadParameters);
        break;
      }
      if (table < 1 || static_cast<std::size_t>(table) > s.Tables.size()) {
        fail(rbBadTable);
        break;
      }
      // Tables, rows and fields count from 1 on the wire, so each index is one less. Numbers or
      // Texts, by the field's type, needs an entry for each of the RowCount rows.
      TTable& t = s.Tables[table - 1];
      if (row < 1 || row > t.RowCount) {
        fail(rbBadRow);
        break;
      }
      if (field < 1 || static_cast<std::size_t>(field) > t.Fields.size()) {
        fail(rbBadField);
        break;
      }
      TField& f = t.Fields[field - 1];
      if (code == 0x1F) {
        // A number takes f.Size bytes; a text is filled up to f.Size with zero bytes, which a set
        // request strips again.
        out = Byte(f.Type) + (f.Type == ftNumber ? IntToBytes(f.Size, f.Numbers[row - 1])
                                                 : Fixed(f.Texts[row - 1], f.Size, '\0'));
        break;
      }
      if (type != f.Type) {
        fail(rbBadFieldType);
        break;
      }
      const std::string value = in.Rest();
      if (f.Type == ftNumber) {
        // A number has to come with at least four bytes whatever f.Size is, unlike in the reply to
        // 0x1F. Both limits are inclusive.
        if (value.size() < 4) {
          fail(rbBadParameters);
          break;
        }
        const std::int64_t v = untCUtil::GetLongInt(value, 0);
        if (v < f.MinValue || v > f.MaxValue)
          fail(rbBadValue);
        else
          f.Numbers[row - 1] = v;
      } else {
        // The text ends at the first zero byte, or with the request when there is none, and is
        // stored without padding.
        const std::string text = value.substr(0, value.find('\0'));
        if (text.size() > f.Size)
          fail(rbBadValue);
        else
          f.Texts[row - 1] = text;
      }
      break;
    }
    case 0x20: {  // decimal point
      const int point = in.Byte();
      if (in.Short() || point > 1)
        fail(rbBadParameters);
      else
        s.DecimalPoint = static_cast<BYTE>(point);
      break;
    }
    case 0x21:    // time
    case 0x22: {  // date
      const int a = in.Byte(), b = in.Byte(), c = in.Byte();
      if (in.Short()) {
        fail(rbBadParameters);
        break;
      }
      // Starting from the present clock keeps the date when the time is set, and the time when the
      // date is set. Hour 25 or month 0 is left for SetClock to refuse.
      std::tm tm = Clock(s.ClockOffset);
      if (code == 0x21) {
        tm.tm_hour = a;
        tm.tm_min = b;
        tm.tm_sec = c;
      } else {
        tm.tm_mday = a;
        tm.tm_mon = b - 1;
        // tm_year counts from 1900 and the request has a year within the century: 24 gives 124,
        // which is 2024.
        tm.tm_year = 100 + c;
      }
      if (!SetClock(tm, s.ClockOffset)) fail(rbBadDateTime);
      break;
    }
    case 0x24:  // initial table values
      for (TTable& t : s.Tables)
        for (TField& f : t.Fields) {
          // Only table values return to their initial state; clock, registers and ports stay as
          // they are.
          f.Numbers = f.InitialNumbers;
          f.Texts = f.InitialTexts;
        }
      break;
    case 0x2D: {  // table description
      const int table = in.Byte();
      if (in.Short())
        fail(rbBadParameters);
      else if (table < 1 || static_cast<std::size_t>(table) > s.Tables.size())
        fail(rbBadTable);
      else {
        const TTable& t = s.Tables[table - 1];
        out = Fixed(t.Name, 40) + WordToBytes(t.RowCount) + Byte(static_cast<int>(t.Fields.size()));
      }
      break;
    }
    case 0x2E: {  // field description
      const int table = in.Byte(), field = in.Byte();
      if (in.Short())
        fail(rbBadParameters);
      else if (table < 1 || static_cast<std::size_t>(table) > s.Tables.size())
        fail(rbBadTable);
      else if (field < 1 || static_cast<std::size_t>(field) > s.Tables[table - 1].Fields.size())
        fail(rbBadField);
      else {
        const TField& f = s.Tables[table - 1].Fields[field - 1];
        out = Fixed(f.Name, 40) + Byte(f.Type) + Byte(f.Size) + IntToBytes(4, f.MinValue) +
              IntToBytes(4, f.MaxValue);
      }
      break;
    }
    case cmdSearch: break;
    case 0xFC: {  // device information
      const TDeviceInfo& d = s.DeviceInfo;
      // The name goes out at its own length, without padding, so the length of this reply varies
      // with it.
      out = Byte(d.DeviceType) + Byte(d.DeviceSubType) + Byte(d.ProtocolVersion) +
            Byte(d.ProtocolSubVersion) + Byte(d.Model) + Byte(d.Language) + d.Name;
      break;
    }
    default: result = rbNotAvailable; break;
  }
  // A refused 0x15, for instance, answers with code, result and two zero bytes, as long as its
  // good reply.
  if (result != rbOk) out.assign(ReplyLength(code), '\0');
  return Byte(code) + Byte(result) + out;
}

}  // namespace EmuRegister
