/*
 * Checks commands in both directions: fields encoded into request bytes, and reply bytes decoded
 * into fields. A request starts with the command's code byte; a reply repeats that byte, adds a
 * result byte and then the payload. Most tests are tables of cases, each run on a fresh command
 * object and fed through Reply, which folds the result byte and a raised driver error into one
 * number. Decoders write straight into the command's fields, so after a failure some fields may be
 * new and others old, and several cases fix exactly which.
 */
#include "driver/commands/untCmd.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "driver/commands/untCUtil.h"
#include "driver/commands/untError.h"
#include "platform/SysUtils.h"

using namespace untCmd;

namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Feeds a reply with that result byte and payload; returns the result code
// the execution ends with: the result byte, or the driver error raised.
int Reply(TECRCommand& cmd, const std::string& payload, int result = 0) {
  // The code byte is taken from the command's own request, so the helper works for different
  // commands, provided their current fields can be encoded. A Beep with result 0x1B and no payload
  // gets the reply 13 1B.
  std::string reply = cmd.EncodeRequest().substr(0, 1) + static_cast<char>(result) + payload;
  try {
    cmd.ProcessReply(reply);
    // A nonzero result byte does not throw, so it is returned here just like success. Result bytes
    // are 0 to 255 and the driver codes expected below are negative, so the two cannot be
    // confused.
    return cmd.ResultByte();
  } catch (const untError::ECustomError& e) {
    // Only driver errors are caught. A conversion or index exception that ProcessReply let through
    // would escape and fail the test.
    return e.Code;
  }
}

std::string Hex(const std::string& bytes) { return untCUtil::StrToHex(bytes); }

// ---- Command table and request encoding ------------------------------------------

struct EncodeCase {
  const char* name;
  // A factory instead of an object lets one array hold different command types, and each case
  // builds its command only when its turn comes.
  std::function<std::unique_ptr<TECRCommand>()> make;
  std::string request;
  // The reply length counts the payload alone; the whole frame is two bytes longer, for the
  // command code and the result byte.
  int timeout, replyLength;
  bool needsReply;
};

// T cannot be deduced from a lambda, so callers name it. The inner lambda captures fill by value
// because it runs after Make has returned. Without a fill function the command keeps its default
// fields.
template <class T>
std::function<std::unique_ptr<TECRCommand>()> Make(std::function<void(T&)> fill = {}) {
  return [fill] {
    auto cmd = std::make_unique<T>();
    if (fill) fill(*cmd);
    return std::unique_ptr<TECRCommand>(std::move(cmd));
  };
}

TEST(CommandTable, RequestsTimeoutsAndReplyLengths) {
  // Two-byte arguments go low byte first, so block 0x0102 is sent as 02 01. Rest register values
  // take five bytes: 1500 is 0x05DC, sent as DC 05 00 00 00. Dates and times are plain binary, not
  // BCD, so day 29 is 0x1D, and the year keeps its last two digits, 2008 becoming 08. SetTable
  // sends a number (field type 0) as four signed bytes, and text (type 1) with a closing zero
  // byte.
  const EncodeCase cases[] = {
      {"Dump", Make<TDump>([](TDump& c) { c.DeviceNumber = 3, c.BlockNumber = 0x0102; }), B({0x01, 3, 0x02, 0x01}),
       1000, 34, true},
      {"BitName", Make<TBitName>([](TBitName& c) { c.BitNumber = 15; }), B({0x10, 15}), 1000, 20, true},
      {"ECRState", Make<TECRState>(), B({0x11}), 1000, 21, true},
      {"FMState", Make<TFMState>(), B({0x12}), 5000, 28, true},
      {"Beep", Make<TBeep>(), B({0x13}), 1000, 0, true},
      {"SetPort", Make<TSetPort>([](TSetPort& c) { c.Port = 1, c.BaudRate = 8, c.TimeOut = 100; }),
       B({0x14, 1, 8, 100}), 1000, 0, true},
      {"GetPort", Make<TGetPort>([](TGetPort& c) { c.Port = 2; }), B({0x15, 2}), 1000, 2, true},
      {"CashRegister", Make<TCashRegister>([](TCashRegister& c) { c.RegisterNumber = 0x0203; }),
       B({0x1A, 0x03, 0x02}), 1000, 6, true},
      {"ActionRegister", Make<TActionRegister>([](TActionRegister& c) { c.RegisterNumber = 7; }), B({0x1B, 7, 0}),
       1000, 2, true},
      {"GetRestRegister", Make<TGetRestRegister>([](TGetRestRegister& c) { c.RegisterNumber = 0xFFFF; }),
       B({0x1C, 0xFF, 0xFF}), 1000, 2, true},
      {"SetRestRegister -1",
       Make<TSetRestRegister>([](TSetRestRegister& c) { c.RegisterNumber = 5, c.Value = -1; }),
       B({0x1D, 5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 1000, 0, true},
      {"SetRestRegister 1500",
       Make<TSetRestRegister>([](TSetRestRegister& c) { c.RegisterNumber = 5, c.Value = 1500; }),
       B({0x1D, 5, 0, 0xDC, 0x05, 0, 0, 0}), 1000, 0, true},
      {"SetTable -2",
       Make<TSetTable>([](TSetTable& c) { c.Table = 1, c.Row = 0x0102, c.Field = 3, c.FieldType = 0, c.Value = "-2"; }),
       B({0x1E, 1, 0x02, 0x01, 3, 0, 0xFE, 0xFF, 0xFF, 0xFF}), 1000, 0, true},
      {"SetTable text",
       Make<TSetTable>([](TSetTable& c) { c.Table = 2, c.Row = 1, c.Field = 4, c.FieldType = 1, c.Value = "AB"; }),
       B({0x1E, 2, 1, 0, 4, 1, 0x41, 0x42, 0x00}), 1000, 0, true},
      {"SetTable max",
       Make<TSetTable>([](TSetTable& c) { c.FieldType = 0, c.Value = "2147483647"; }),
       B({0x1E, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}), 1000, 0, true},
      {"GetTable", Make<TGetTable>([](TGetTable& c) { c.Table = 9, c.Row = 0x0304, c.Field = 2; }),
       B({0x1F, 9, 0x04, 0x03, 2}), 1000, 28, true},
      {"SetPoint", Make<TSetPoint>([](TSetPoint& c) { c.Position = 1; }), B({0x20, 1}), 1000, 0, true},
      {"SetTime", Make<TSetTime>([](TSetTime& c) { c.Hour = 23, c.Minute = 59, c.Second = 58; }),
       B({0x21, 23, 59, 58}), 1000, 0, true},
      {"SetDate", Make<TSetDate>([](TSetDate& c) { c.Day = 29, c.Month = 2, c.Year = 2008; }),
       B({0x22, 0x1D, 0x02, 0x08}), 1000, 0, true},
      {"InitTables", Make<TInitTables>(), B({0x24}), 15000, 0, true},
      {"TableInfo", Make<TTableInfo>([](TTableInfo& c) { c.Table = 4; }), B({0x2D, 4}), 1000, 43, true},
      {"FieldInfo", Make<TFieldInfo>([](TFieldInfo& c) { c.Table = 4, c.Field = 6; }), B({0x2E, 4, 6}), 1000, 50,
       true},
      {"Search", Make<TSearch>(), B({0xFA}), 1000, 0, false},
      {"DeviceInfo", Make<TDeviceInfo>(), B({0xFC}), 1000, 28, true},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmd = c.make();
    EXPECT_EQ(Hex(cmd->EncodeRequest()), Hex(c.request));
    EXPECT_EQ(cmd->BaseTimeout(), c.timeout);
    EXPECT_EQ(cmd->ReplyLength(), c.replyLength);
    EXPECT_EQ(cmd->ReplyFrameLength(), c.replyLength + 2);
    EXPECT_EQ(cmd->NeedsReply(), c.needsReply);
    // Encoding must leave the reply side untouched: the stored frame and the result byte change
    // only once a reply is processed.
    EXPECT_EQ(cmd->Data(), "");
    EXPECT_EQ(cmd->ResultByte(), 0);
  }
}

// With field type 0 the whole text must be a decimal number that fits 32 signed bits. 2147483647
// is accepted in the table above, and one more is refused here, as are a leading blank, a fraction
// and an empty string. The failure is a conversion error, not a driver error, since no reply is
// involved yet.
TEST(CommandTable, SetTableRefusesNonNumbersBeforeSending) {
  for (const char* text : {"abc", "", " 1", "2147483648", "-2147483649", "1.5"}) {
    TSetTable cmd;
    cmd.FieldType = 0;
    cmd.Value = text;
    EXPECT_THROW(cmd.EncodeRequest(), EConvertError) << text;
  }
}

// ---- Reply framework --------------------------------------------------------------

TEST(ProcessReply, ResultByteAndShortReplies) {
  TBeep beep;
  EXPECT_EQ(Reply(beep, "", 0x1B), 0x1B);  // exactly two bytes, no decoding
  EXPECT_EQ(Hex(beep.Data()), "13 1B ");

  TBeep oneByte;
  try {
    oneByte.ProcessReply(B({0x13}));
    FAIL();
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(e.Code, -199);
  }
  // The frame is stored before its length is checked, so the single byte can still be inspected
  // after the failure. The result byte stays 0 because the reply had none.
  EXPECT_EQ(Hex(oneByte.Data()), "13 ");
  EXPECT_EQ(oneByte.ResultByte(), 0);

  TECRState state;  // 0x11 0x8A: the state decoder needs 21 bytes
  // A nonzero result byte does not stop decoding. With no payload the length check fails, and the
  // caller sees -199 instead of 0x8A.
  EXPECT_EQ(Reply(state, "", 0x8A), -199);

  TActionRegister reg;  // an error code with a payload long enough
  EXPECT_EQ(Reply(reg, B({0x34, 0x12}), 0x81), 0x81);
  // The value is decoded although the command failed with 0x81, so a changed field alone does not
  // mean success.
  EXPECT_EQ(reg.Value, 0x1234);
}

TEST(ProcessReply, DecodeFailuresOfAnyKindBecomeBadData) {
  TGetTable numberOnly;  // "Invalid index"
  // The type byte announces a number but no value byte follows, so the integer reader throws its
  // plain index exception, which must arrive here as -199.
  EXPECT_EQ(Reply(numberOnly, B({0x00})), -199);
  TFMState badBcd;  // number parse
  std::string p(28, '\0');
  // Offset 5 is the first byte of the BCD serial number. The payload has its full 28 bytes, so the
  // length check passes and only the digit A in 0x1A makes decoding fail.
  p[5] = 0x1A;
  EXPECT_EQ(Reply(badBcd, p), -199);
}

// ---- Status and information decoders ---------------------------------------------------

TEST(Decoders, ECRState) {
  TECRState cmd;
  // All 21 bytes are used. The two version characters are joined with a dot, "10" becoming "1.0",
  // words are low byte first, and both years stay at two digits with no century added.
  std::string p = B({7, '1', '0', 0x34, 0x12, 31, 12, 9, 0xFE, 0xFF, 0x01, 0x80, 4, 5, 6, 29, 2, 8, 23, 59, 58});
  ASSERT_EQ(Reply(cmd, p), 0);
  EXPECT_EQ(cmd.Operator, 7);
  EXPECT_EQ(cmd.SoftwareVersion, "1.0");
  EXPECT_EQ(cmd.SoftwareBuild, 0x1234);
  EXPECT_EQ(cmd.SWDay, 31);
  EXPECT_EQ(cmd.SWMonth, 12);
  EXPECT_EQ(cmd.SWYear, 9);
  EXPECT_EQ(cmd.DocNumber, 0xFFFE);
  EXPECT_EQ(cmd.Flags, 0x8001);
  EXPECT_EQ(cmd.Mode, 4);
  EXPECT_EQ(cmd.SubMode, 5);
  EXPECT_EQ(cmd.Port, 6);
  EXPECT_EQ(cmd.ECRDay, 29);
  EXPECT_EQ(cmd.ECRMonth, 2);
  EXPECT_EQ(cmd.ECRYear, 8);
  EXPECT_EQ(cmd.ECRHour, 23);
  EXPECT_EQ(cmd.ECRMinute, 59);
  EXPECT_EQ(cmd.ECRSecond, 58);

  // The same object is reused on purpose: one byte too few must be noticed before the first field
  // is written, so the earlier values survive.
  EXPECT_EQ(Reply(cmd, p.substr(0, 20)), -199);
  EXPECT_EQ(cmd.Operator, 7);  // nothing decoded from the short reply
}

// The offsets patched by the test below depend on a serial of 4 bytes, an INN of 6 and an ECL
// number of 5. The serial then starts at 5, the shift number at 9, the INN at 15, the act count at
// 21 and the ECL number at 23, making 28 bytes.
std::string FMPayload(const std::string& serial, const std::string& inn, const std::string& ecl) {
  return B({' ', '2', ' ', 0x10, 0x00}) + serial + B({0x22, 0x01, 0x33, 0x02, 3, 13}) + inn + B({4, 16}) + ecl;
}

TEST(Decoders, FMState) {
  TFMState cmd;
  ASSERT_EQ(Reply(cmd, FMPayload(B({0x78, 0x56, 0x34, 0x12}), B({0x21, 0x43, 0x65, 0x87, 0x09, 0x00}),
                                B({0x01, 0x00, 0x00, 0x00, 0x10}))),
            0);
  // The version field is three characters wide and the blanks around the 2 are trimmed.
  EXPECT_EQ(cmd.SoftwareVersion, "2");
  EXPECT_EQ(cmd.SoftwareBuild, 0x10);
  EXPECT_TRUE(cmd.SerialValid);
  EXPECT_EQ(cmd.Serial, 12345678);
  EXPECT_EQ(cmd.ShiftNumber, 0x0122);
  EXPECT_EQ(cmd.FreeRecords, 0x0233);
  EXPECT_EQ(cmd.FiscCount, 3);
  EXPECT_EQ(cmd.RestFiscCount, 13);
  EXPECT_TRUE(cmd.INNValid);
  EXPECT_EQ(cmd.INN, 987654321);  // 000987654321
  EXPECT_EQ(cmd.ECLActCount, 4);
  EXPECT_EQ(cmd.ECLRestActCount, 16);
  EXPECT_TRUE(cmd.ECLNumberValid);
  // BCD with the lowest pair first: 01 00 00 00 10 reads as 10 00 00 00 01.
  EXPECT_EQ(cmd.ECLNumber, 1000000001);

  // Numbers not set keep their previous values.
  std::string unset = FMPayload(std::string(4, '\xFF'), std::string(6, '\xFF'), std::string(5, '\xFF'));
  // Changes the low byte of the shift number from 22 to 05, to show that ordinary fields after an
  // unset serial are still decoded.
  unset[9] = 0x05;
  ASSERT_EQ(Reply(cmd, unset), 0);
  EXPECT_FALSE(cmd.SerialValid);
  EXPECT_FALSE(cmd.INNValid);
  EXPECT_FALSE(cmd.ECLNumberValid);
  EXPECT_EQ(cmd.Serial, 12345678);
  EXPECT_EQ(cmd.INN, 987654321);
  EXPECT_EQ(cmd.ECLNumber, 1000000001);
  EXPECT_EQ(cmd.ShiftNumber, 0x0105);

  TFMState fresh;
  ASSERT_EQ(Reply(fresh, unset), 0);
  // On a new command an unset serial reads as 0, so only SerialValid tells a missing number from a
  // real zero.
  EXPECT_EQ(fresh.Serial, 0);

  // A bad INN fails the reply; what came before it is new, what comes after it old.
  std::string badInn = FMPayload(B({0x01, 0, 0, 0}), B({0x0F, 0, 0, 0, 0, 0}), B({0, 0, 0, 0, 0}));
  // The shift number is read before the INN, so this 07 must show up as 0x0107 despite the
  // failure.
  badInn[9] = 0x07;
  // The act count is read after the INN, so 99 must never reach the field, which stays 4.
  badInn[21] = 99;
  EXPECT_EQ(Reply(cmd, badInn), -199);
  EXPECT_EQ(cmd.Serial, 1);
  EXPECT_EQ(cmd.ShiftNumber, 0x0107);
  EXPECT_EQ(cmd.INN, 987654321);
  // This was already false from the unset reply; the failed parse must not turn it on.
  EXPECT_FALSE(cmd.INNValid);
  EXPECT_EQ(cmd.ECLActCount, 4);

  EXPECT_EQ(Reply(cmd, unset.substr(0, 27)), -199);
}

TEST(Decoders, DeviceInfo) {
  // Six bytes are enough although the nominal reply length is 28, because the name may be missing.
  // The length 11 in the second case keeps the zero bytes inside the literal, which are trimmed
  // along with the blanks.
  struct Case {
    std::string payload;
    int result;
    std::string name;
  } cases[] = {
      {B({1, 2, 3, 4, 5, 6}), 0, ""},
      {B({1, 2, 3, 4, 5, 6}) + std::string(" ZELVO-K\0\0 ", 11), 0, "ZELVO-K"},
      {B({1, 2, 3, 4, 5}), -199, "old"},
  };
  for (const Case& c : cases) {
    TDeviceInfo cmd;
    // The marker separates two outcomes: a reply without a name clears it, while a reply that is
    // too short leaves it alone.
    cmd.Name = "old";
    EXPECT_EQ(Reply(cmd, c.payload), c.result);
    EXPECT_EQ(cmd.Name, c.name);
    if (c.result == 0) {
      EXPECT_EQ(cmd.DeviceType, 1);
      EXPECT_EQ(cmd.DeviceSubType, 2);
      EXPECT_EQ(cmd.ProtocolVersion, 3);
      EXPECT_EQ(cmd.ProtocolSubVersion, 4);
      EXPECT_EQ(cmd.Model, 5);
      EXPECT_EQ(cmd.Language, 6);
    }
  }
}

TEST(Decoders, BitName) {
  // The payload is cut to 20 characters first and trimmed afterwards. In the last case the X is
  // the 21st character, so it goes first and the blanks before it become trailing. Trimming first
  // would leave those blanks in the name.
  struct Case {
    std::string payload, name;
  } cases[] = {
      {"", ""},
      {" Paper out\r\n", "Paper out"},
      {"12345678901234567890XYZ", "12345678901234567890"},
      {"Drawer open         X", "Drawer open"},
  };
  for (const Case& c : cases) {
    TBitName cmd;
    EXPECT_EQ(Reply(cmd, c.payload), 0);
    EXPECT_EQ(cmd.Name, c.name);
  }
}

TEST(Decoders, Dump) {
  // The block count is a low-byte-first word, 00 01 giving 0x100, but a lone byte is accepted as
  // its low half. At most 32 data bytes are kept. An empty payload fails before either field
  // changes.
  struct Case {
    std::string payload;
    int result, blockCount;
    std::string data;
  } cases[] = {
      {B({0x00, 0x01}) + std::string(32, 'a') + "bcdefg", 0, 0x100, std::string(32, 'a')},
      {B({0x05, 0x00}) + "xyz", 0, 5, "xyz"},
      {B({0x05}), 0, 5, ""},
      {"", -199, 9, "old"},
  };
  for (const Case& c : cases) {
    TDump cmd;
    cmd.BlockCount = 9;
    cmd.BlockData = "old";
    EXPECT_EQ(Reply(cmd, c.payload), c.result);
    EXPECT_EQ(cmd.BlockCount, c.blockCount);
    EXPECT_EQ(cmd.BlockData, c.data);
  }
}

// ---- Numeric decoders ---------------------------------------------------------------------

struct NumberCase {
  std::string payload;
  int result;
  long long value;  // the field as its signed or unsigned value
};

template <class T>
void CheckNumbers(std::initializer_list<NumberCase> cases, std::function<long long(const T&)> field) {
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(Hex(c.payload));
    // A new command for each case means that a failed decode must show the default value 0, not
    // the result of the previous case.
    T cmd;
    EXPECT_EQ(Reply(cmd, c.payload), c.result);
    EXPECT_EQ(field(cmd), c.value);
  }
}

TEST(Decoders, GetPort) {
  // Both fields are packed into one number: 4 and 100 give 4 + 100 * 256 = 25604, or 0x6404. A
  // missing second byte leaves the upper part 0.
  CheckNumbers<TGetPort>({{B({4, 100}), 0, 0x6404}, {B({7}), 0, 7}, {B({4, 100, 9}), 0, 0x6404}, {"", -199, 0}},
                         [](const TGetPort& c) { return c.BaudRate | c.TimeOut << 8; });
}

TEST(Decoders, Registers) {
  // Up to six bytes are read as an unsigned number, so the 0x80 on top does not make it negative,
  // and the extra 7 and 8 are ignored.
  CheckNumbers<TCashRegister>({{B({0xFA, 0, 0, 0, 0, 0}), 0, 250},
                               {B({1, 2, 3, 4, 5, 0x80, 7, 8}), 0, 0x800504030201},
                               {B({1, 2}), 0, 0x0201},
                               {"", -199, 0}},
                              [](const TCashRegister& c) { return static_cast<long long>(c.Value); });
  CheckNumbers<TActionRegister>({{B({0xFF, 0xFF}), 0, 0xFFFF}, {B({0x12}), 0, 0x12}, {"", -199, 0}},
                                [](const TActionRegister& c) { return c.Value; });
  // Unlike the two registers above, this value is signed and needs all four bytes: two bytes are
  // an error, not a small number.
  CheckNumbers<TGetRestRegister>({{B({0xFF, 0xFF, 0xFF, 0xFF}), 0, -1},
                                  {B({0xDC, 0x05, 0, 0, 0xAA}), 0, 1500},
                                  {B({0xDC, 0x05}), -199, 0}},
                                 [](const TGetRestRegister& c) { return c.Value; });
}

// ---- Table decoders ---------------------------------------------------------------------------

TEST(Decoders, TableInfo) {
  TTableInfo cmd;
  // The name fills 40 bytes, here 9 + 31, followed by a two-byte row count and a one-byte field
  // count, 43 in all.
  std::string p = std::string(" Cashiers", 9) + std::string(31, ' ') + B({0x0E, 0x01, 3});
  ASSERT_EQ(Reply(cmd, p), 0);
  EXPECT_EQ(cmd.TableName, "Cashiers");
  EXPECT_EQ(cmd.RowCount, 0x010E);
  EXPECT_EQ(cmd.FieldCount, 3);
  EXPECT_EQ(Reply(cmd, p.substr(0, 42)), -199);
}

TEST(Decoders, FieldInfo) {
  TFieldInfo cmd;
  // The zero padding is trimmed like blanks. After the 40-byte name come type, size and two signed
  // four-byte limits: 0F 27 is 0x270F, or 9999.
  std::string p = std::string("Password") + std::string(32, '\0') + B({1, 4, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x27, 0, 0});
  ASSERT_EQ(Reply(cmd, p), 0);
  EXPECT_EQ(cmd.Name, "Password");
  EXPECT_EQ(cmd.FieldType, 1);
  EXPECT_EQ(cmd.Size, 4);
  EXPECT_EQ(cmd.MinValue, -2);
  EXPECT_EQ(cmd.MaxValue, 9999);
  EXPECT_EQ(Reply(cmd, p.substr(0, 49)), -199);
}

TEST(Decoders, GetTable) {
  // Numbers become unsigned decimal text from at most eight bytes, so nine FF bytes give 2^64 - 1.
  // SetTable encodes -1 as four FF bytes, which read back here as 4294967295. Text is kept as
  // received, trailing zeros included.
  struct Case {
    std::string payload;
    int result, type;
    std::string value;
  } cases[] = {
      {B({0x00, 0xFF, 0xFF, 0xFF, 0xFF}), 0, 0, "4294967295"},
      {B({0x00, 0x2A}), 0, 0, "42"},
      {B({0x00}) + std::string(9, '\xFF'), 0, 0, "18446744073709551615"},
      {B({0x01, 0x41, 0x42, 0x00, 0x00}), 0, 1, std::string("AB\0\0", 4)},
      {B({0x01}), 0, 1, ""},
      {B({0x00}), -199, 0, "old"},  // the type is already new
      {"", -199, 7, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.payload));
    TGetTable cmd;
    // 7 matches neither type used in the cases, so it shows whether the type byte was stored
    // before the value failed to decode.
    cmd.FieldType = 7;
    cmd.Value = "old";
    EXPECT_EQ(Reply(cmd, c.payload), c.result);
    EXPECT_EQ(cmd.FieldType, c.type);
    EXPECT_EQ(cmd.Value, c.value);
  }
}

TEST(Decoders, ACommandIsReusedAcrossReplies) {
  TGetTable cmd;
  ASSERT_EQ(Reply(cmd, B({0x01, 'x'}), 0x1D), 0x1D);
  EXPECT_EQ(cmd.Value, "x");
  ASSERT_EQ(Reply(cmd, B({0x00, 0x05})), 0);
  EXPECT_EQ(cmd.Value, "5");
  EXPECT_EQ(cmd.ResultByte(), 0);
  // Each reply replaces the stored frame; nothing is left of the earlier one.
  EXPECT_EQ(Hex(cmd.Data()), "1F 00 00 05 ");
}

}  // namespace
