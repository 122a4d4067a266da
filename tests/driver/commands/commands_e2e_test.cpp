// The command set end to end: requests encoded by the commands, carried by
// the link driver to the emulated register and answered from its state; the
// decoded fields must be what the register holds, and what a command writes
// must arrive in the register's state.
#include <gtest/gtest.h>

#include <ctime>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/commands/ECRConst.h"
#include "driver/commands/untCUtil.h"
#include "driver/commands/untCmd.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "tests/support/EmulatorLine.h"

using namespace untCmd;
using EmulatorLine::TEmulatorLine;
using Emulator::TDirection;
using Emulator::TLogRecord;

namespace {

// Result bytes with which the register refuses a request; 0 is success. The tests compare them
// with ResultByte(), so each refusal must come for the expected reason and not merely fail.
constexpr BYTE rbBadDateTime = 0x07;
constexpr BYTE rbBadRegister = 0x81;
constexpr BYTE rbBadDevice = 0x85;
constexpr BYTE rbBadBlock = 0x86;
constexpr BYTE rbBadPort = 0x88;
constexpr BYTE rbBadSpeed = 0x89;
constexpr BYTE rbBadFieldType = 0x8B;
constexpr BYTE rbBadValue = 0x8C;

// Replies are binary and may contain zeros, so they are compared as hex to keep failure messages
// readable.
std::string Hex(const std::string& bytes) { return untCUtil::StrToHex(bytes); }

// Each test calls Connect once and then sends commands through Run. Tests change or inspect the
// register's side through Line->Emu() and Line->State(), which bypass the commands and so give an
// independent view of the result.
class CommandsEndToEnd : public ::testing::Test {
protected:
  // The built-in state at 115200 baud.
  static EmuState::TState FastState() { return EmulatorLine::AtBaudCode(EmuState::DefaultState(), 8); }

  // Builds a new line with the register at address 2, the address that the ModifyState calls have
  // to name.
  void Connect(const EmuState::TState& state = FastState()) { Line = std::make_unique<TEmulatorLine>(2, state); }

  // Executes the command and checks that the register received exactly its
  // request and the command kept exactly the register's reply.
  void Run(TECRCommand& command) {
    // Frames of earlier commands would otherwise be counted too and break the check for exactly
    // one request and one reply.
    Line->Emu().ClearRecords();
    Line->Driver().Execute(command);
    // The emulator's log may still lack the reply when Execute returns, so wait for a sent frame
    // before reading the records.
    ASSERT_TRUE(Line->Emu().WaitForRecords(
        [](const std::vector<TLogRecord>& records) {
          for (const TLogRecord& r : records)
            if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == TDirection::Sent) return true;
          return false;
        },
        2000));
    const std::vector<TLogRecord> requests = Line->Frames(TDirection::Received);
    const std::vector<TLogRecord> replies = Line->Frames(TDirection::Sent);
    // Exactly one frame each way also means the driver did not have to repeat the request. A
    // failed ASSERT leaves only Run; the calling test carries on.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(replies.size(), 1u);
    // The request is encoded a second time after execution, so receiving the reply must not alter
    // the fields that go into a request.
    EXPECT_EQ(Hex(requests[0].Data), Hex(command.EncodeRequest()));
    EXPECT_EQ(Hex(replies[0].Data), Hex(command.Data()));
  }

  // The register's clock as the state query reports it, seconds since the
  // epoch (local time).
  std::time_t EcrClock() {
    // Sends a query of its own, so a caller's earlier TECRState is not touched.
    TECRState state;
    Run(state);
    std::tm tm{};
    tm.tm_mday = state.ECRDay;
    // tm counts months from 0 and years from 1900, while the register gives months from 1 and
    // years from 2000: year 8 becomes 108, which is 2008.
    tm.tm_mon = state.ECRMonth - 1;
    tm.tm_year = 100 + state.ECRYear;
    tm.tm_hour = state.ECRHour;
    tm.tm_min = state.ECRMinute;
    tm.tm_sec = state.ECRSecond;
    // -1 lets mktime work out daylight saving itself; a fixed value could shift the result by an
    // hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }

  // Null until Connect, so Run must not be called before it.
  std::unique_ptr<TEmulatorLine> Line;
};

// ---- Status and information ------------------------------------------------

TEST_F(CommandsEndToEnd, StateQueryDecodesEveryFieldOfTheState) {
  // Values whose bytes differ, so that a swapped or shifted field shows; the
  // facing port is 1, at 115200.
  EmuState::TState s = EmuState::DefaultState();
  s.Operator = 29;
  // Two separate characters in the state; the command joins them with a dot into "A.7".
  s.SoftwareVersion[0] = 'A';
  s.SoftwareVersion[1] = '7';
  // The two bytes differ, so reading them in the wrong order would give 0x3412.
  s.SoftwareBuild = 0x1234;
  s.SoftwareDay = 31;
  s.SoftwareMonth = 12;
  s.SoftwareYear = 9;
  s.DocNumber = 0x0102;
  s.Flags = 0x8001;
  s.Mode = 6;
  s.SubMode = 3;
  s.Port = 1;
  // Three days and one hour, 262800 seconds, so both the date and the hour must be decoded
  // correctly for the clock check to pass.
  s.ClockOffset = 3 * 86400 + 3600;
  Connect(EmulatorLine::AtBaudCode(s, 8));

  TECRState state;
  Run(state);
  EXPECT_EQ(state.ResultByte(), 0);
  EXPECT_EQ(state.Operator, 29);
  EXPECT_EQ(state.SoftwareVersion, "A.7");
  EXPECT_EQ(state.SoftwareBuild, 0x1234);
  EXPECT_EQ(state.SWDay, 31);
  EXPECT_EQ(state.SWMonth, 12);
  EXPECT_EQ(state.SWYear, 9);
  EXPECT_EQ(state.DocNumber, 0x0102);
  EXPECT_EQ(state.Flags, 0x8001);
  EXPECT_EQ(state.Mode, 6);
  EXPECT_EQ(state.SubMode, 3);
  EXPECT_EQ(state.Port, 1);
  // EcrClock queries the register again, so its clock and the computer's are read almost together.
  // The tolerance of 5 seconds covers the exchange and the whole-second resolution.
  const double ahead = std::difftime(EcrClock(), std::time(nullptr));
  EXPECT_NEAR(ahead, s.ClockOffset, 5);
}

TEST_F(CommandsEndToEnd, FiscalMemoryNumbersAndTheirNotEnteredForm) {
  Connect();
  // The state is changed while the line is running, and the next query must already answer with
  // it.
  Line->Emu().ModifyState(2, [](EmuState::TState& s) {
    s.FiscalMemory.SoftwareVersion = "3A";  // padded to three characters
    s.FiscalMemory.SoftwareBuild = 0x0201;
    s.FiscalMemory.ShiftNumber = 0x0403;
    s.FiscalMemory.FreeRecords = 0x0605;
    s.FiscalMemory.FiscCount = 7;
    s.FiscalMemory.RestFiscCount = 8;
    s.FiscalMemory.ECLActCount = 9;
    s.FiscalMemory.ECLRestActCount = 10;
    s.FiscalMemory.INN = 987654321;  // twelve digits with leading zeros
  });
  TFMState fm;
  Run(fm);
  EXPECT_EQ(fm.ResultByte(), 0);
  EXPECT_EQ(fm.SoftwareVersion, "3A");
  EXPECT_EQ(fm.SoftwareBuild, 0x0201);
  EXPECT_TRUE(fm.SerialValid);
  EXPECT_EQ(fm.Serial, 12345678);
  EXPECT_EQ(fm.ShiftNumber, 0x0403);
  EXPECT_EQ(fm.FreeRecords, 0x0605);
  EXPECT_EQ(fm.FiscCount, 7);
  EXPECT_EQ(fm.RestFiscCount, 8);
  EXPECT_TRUE(fm.INNValid);
  EXPECT_EQ(fm.INN, 987654321);
  EXPECT_EQ(fm.ECLActCount, 9);
  EXPECT_EQ(fm.ECLRestActCount, 10);
  EXPECT_TRUE(fm.ECLNumberValid);
  EXPECT_EQ(fm.ECLNumber, 1234567890);

  // Numbers not entered go out as all 0xFF: invalid, the old values stay.
  Line->Emu().ModifyState(2, [](EmuState::TState& s) {
    s.FiscalMemory.Serial.reset();
    s.FiscalMemory.ECLNumber.reset();
    s.FiscalMemory.INN = 770123456789;
  });
  // The same object is used again on purpose: only then are there earlier numbers to keep.
  Run(fm);
  EXPECT_EQ(fm.ResultByte(), 0);
  // The serial number follows two leading reply bytes, three version characters and a two-byte
  // build, hence the offset 2 + 5. Looking at the raw bytes proves that the register really sent
  // 0xFF and that the command recognised it.
  EXPECT_EQ(Hex(fm.Data().substr(2 + 5, 4)), Hex(std::string(4, '\xFF')));
  EXPECT_FALSE(fm.SerialValid);
  EXPECT_EQ(fm.Serial, 12345678);
  EXPECT_TRUE(fm.INNValid);
  // A number that is present is still updated in the same reply in which its neighbours are
  // invalid.
  EXPECT_EQ(fm.INN, 770123456789);
  EXPECT_FALSE(fm.ECLNumberValid);
  EXPECT_EQ(fm.ECLNumber, 1234567890);
}

TEST_F(CommandsEndToEnd, DeviceInformationWithAndWithoutAName) {
  Connect();
  struct Case {
    const char* Name;      // UTF-8, as the state holds it
    const char* Expected;  // UTF-8, after trimming
  } const cases[] = {
      {"ZELVO-EMU ККМ", "ZELVO-EMU ККМ"},
      {"  Касса №1  ", "Касса №1"},
      {"", ""},  // the bare six bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The state keeps names in the ANSI code page, while the literals here are UTF-8, so they are
    // converted on the way in and back again for the comparison.
    Line->Emu().ModifyState(2, [&](EmuState::TState& s) {
      // Six different bytes, so that two exchanged fields cannot cancel out.
      s.DeviceInfo = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, Utf8ToAnsi(c.Name)};
    });
    // A new object for each case, so that the empty name at the end cannot be confused with one
    // left from before.
    TDeviceInfo info;
    Run(info);
    EXPECT_EQ(info.ResultByte(), 0);
    EXPECT_EQ(info.DeviceType, 0x11);
    EXPECT_EQ(info.DeviceSubType, 0x22);
    EXPECT_EQ(info.ProtocolVersion, 0x33);
    EXPECT_EQ(info.ProtocolSubVersion, 0x44);
    EXPECT_EQ(info.Model, 0x55);
    EXPECT_EQ(info.Language, 0x66);
    EXPECT_EQ(AnsiToUtf8(info.Name), c.Expected);
  }
}

TEST_F(CommandsEndToEnd, BitNamesPortsAndDecimalPoint) {
  Connect();
  const EmuState::TState s = Line->State();
  // The lowest and the highest bit number.
  for (BYTE bit : {0, 15}) {
    TBitName name;
    name.BitNumber = bit;
    Run(name);
    EXPECT_EQ(name.ResultByte(), 0);
    // The command trims the name, so the state's text is trimmed before comparing.
    EXPECT_EQ(name.Name, Trim(s.BitNames[bit]));
  }

  // Port 1 does not face the PC, so its speed can change under the test.
  TSetPort set;
  set.Port = 1;
  set.BaudRate = 7;
  set.TimeOut = 0xC8;
  Run(set);
  EXPECT_EQ(set.ResultByte(), 0);
  TGetPort get;
  get.Port = 1;
  Run(get);
  EXPECT_EQ(get.ResultByte(), 0);
  EXPECT_EQ(get.BaudRate, 7);
  EXPECT_EQ(get.TimeOut, 0xC8);

  // Only the speed changes from the accepted request; codes end at 8, so 9 is refused for the
  // speed and not for the port.
  set.BaudRate = 9;
  Run(set);
  EXPECT_EQ(set.ResultByte(), rbBadSpeed);
  get.Port = 2;
  Run(get);
  EXPECT_EQ(get.ResultByte(), rbBadPort);
  // The refused speed must leave the 7 stored by the accepted request.
  EXPECT_EQ(Line->State().Ports[1].BaudRate, 7);

  TSetPoint point;
  point.Position = 0;
  Run(point);
  EXPECT_EQ(point.ResultByte(), 0);
  EXPECT_EQ(Line->State().DecimalPoint, 0);
}

TEST_F(CommandsEndToEnd, DumpBlocksAndBlockCounts) {
  Connect();
  const EmuState::TState s = Line->State();
  struct Case {
    BYTE Device;
    WORD Block;
    BYTE Result;
  } const cases[] = {
      {1, 0, 0},
      {1, 255, 0},  // the last block of its device
      {3, 63, 0},
      {6, 31, 0},
      {1, 256, rbBadBlock},  // 00 01 on the wire: read the wrong way round it were block 1
      {7, 0, rbBadDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << int(c.Device) << " block " << c.Block);
    TDump dump;
    dump.DeviceNumber = c.Device;
    dump.BlockNumber = c.Block;
    Run(dump);
    EXPECT_EQ(dump.ResultByte(), c.Result);
    // A refusal brings no block to compare.
    if (c.Result != 0) continue;
    // Device numbers start at 1, the state's vector at 0.
    EXPECT_EQ(dump.BlockCount, s.DumpDevices[c.Device - 1].BlockCount);
    EXPECT_EQ(Hex(dump.BlockData), Hex(EmuState::DumpBlock(c.Device, c.Block)));
  }
}

// ---- Registers -------------------------------------------------------------

TEST_F(CommandsEndToEnd, MoneyAndOperationalRegisters) {
  Connect();
  Line->Emu().ModifyState(2, [](EmuState::TState& s) {
    s.MoneyRegisters[15] = (std::uint64_t{1} << 48) - 1;  // all six bytes
    s.MoneyRegisters[3] = 0x0504030201;  // the byte order
  });
  const EmuState::TState s = Line->State();
  // Every register is read in turn, so a wrongly encoded number shows as a neighbour's value.
  for (WORD n = 0; n < s.MoneyRegisters.size(); ++n) {
    TCashRegister cash;
    cash.RegisterNumber = n;
    Run(cash);
    EXPECT_EQ(cash.ResultByte(), 0) << n;
    EXPECT_EQ(cash.Value, s.MoneyRegisters[n]) << n;
  }
  TCashRegister past;
  // Numbers start at 0, so the count itself is the first number past the end.
  past.RegisterNumber = static_cast<WORD>(s.MoneyRegisters.size());
  Run(past);
  EXPECT_EQ(past.ResultByte(), rbBadRegister);
  EXPECT_EQ(past.Value, 0u);  // the error reply's zero bytes

  for (WORD n : {WORD{1}, static_cast<WORD>(s.OperationalRegisters.size() - 1)}) {
    TActionRegister action;
    action.RegisterNumber = n;
    Run(action);
    EXPECT_EQ(action.ResultByte(), 0);
    EXPECT_EQ(action.Value, s.OperationalRegisters[n]);
  }
  TActionRegister pastAction;
  pastAction.RegisterNumber = static_cast<WORD>(s.OperationalRegisters.size());
  Run(pastAction);
  EXPECT_EQ(pastAction.ResultByte(), rbBadRegister);
}

TEST_F(CommandsEndToEnd, StockRegistersRoundTripSignedValues) {
  Connect();
  // Each case writes, then reads back through a separate command and through the state, so a
  // mistake made alike in writing and reading would still show in the state.
  struct Case {
    WORD Register;
    std::int64_t Value;
    BYTE Result;
  } const cases[] = {
      {7, -1, 0},
      {7, -1500, 0},
      {0, INT32_MIN, 0},
      {6, INT32_MAX, 0},
      {5, std::int64_t{INT32_MAX} + 1, rbBadValue},  // more than the reply can carry
      {5, std::int64_t{INT32_MIN} - 1, rbBadValue},
      {8, -1, rbBadRegister},  // past the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register " << c.Register << " value " << c.Value);
    // Register 8 does not exist, so the old value is fetched only below 8, and indexing past the
    // vector is avoided. The empty optional later marks the case in which reading must fail too.
    const std::optional<std::int64_t> old =
        c.Register < 8 ? std::optional<std::int64_t>(Line->State().StockRegisters[c.Register]) : std::nullopt;
    TSetRestRegister set;
    set.RegisterNumber = c.Register;
    set.Value = c.Value;
    Run(set);
    EXPECT_EQ(set.ResultByte(), c.Result);
    TGetRestRegister get;
    get.RegisterNumber = c.Register;
    Run(get);
    if (!old) {
      EXPECT_EQ(get.ResultByte(), rbBadRegister);
      continue;
    }
    // After a refusal the register must hold its previous value, for example the old content of
    // register 5 after 2147483648 was turned down.
    const std::int64_t expected = c.Result == 0 ? c.Value : *old;
    EXPECT_EQ(get.ResultByte(), 0);
    EXPECT_EQ(get.Value, expected);
    EXPECT_EQ(Line->State().StockRegisters[c.Register], expected);
  }
}

// ---- Tables ----------------------------------------------------------------

TEST_F(CommandsEndToEnd, TableAndFieldLayoutsOfTheWholeState) {
  Connect();
  const EmuState::TState s = Line->State();
  // Covers all tables and fields of the state, so no layout escapes the check when the built-in
  // state grows.
  for (std::size_t t = 0; t < s.Tables.size(); ++t) {
    const EmuState::TTable& table = s.Tables[t];
    SCOPED_TRACE(AnsiToUtf8(table.Name));
    TTableInfo info;
    // Tables and fields are numbered from 1 in requests, so index t becomes t + 1.
    info.Table = static_cast<BYTE>(t + 1);
    Run(info);
    EXPECT_EQ(info.ResultByte(), 0);
    // Both sides are in the ANSI code page, so the raw bytes can be compared; AnsiToUtf8 is needed
    // only for the trace text.
    EXPECT_EQ(info.TableName, table.Name);
    EXPECT_EQ(info.RowCount, table.RowCount);
    EXPECT_EQ(info.FieldCount, table.Fields.size());
    for (std::size_t f = 0; f < table.Fields.size(); ++f) {
      const EmuState::TField& field = table.Fields[f];
      SCOPED_TRACE(AnsiToUtf8(field.Name));
      TFieldInfo fieldInfo;
      fieldInfo.Table = info.Table;
      fieldInfo.Field = static_cast<BYTE>(f + 1);
      Run(fieldInfo);
      EXPECT_EQ(fieldInfo.ResultByte(), 0);
      EXPECT_EQ(fieldInfo.Name, field.Name);
      EXPECT_EQ(fieldInfo.FieldType, field.Type);
      EXPECT_EQ(fieldInfo.Size, field.Size);
      EXPECT_EQ(fieldInfo.MinValue, field.MinValue);
      EXPECT_EQ(fieldInfo.MaxValue, field.MaxValue);
    }
  }
}

TEST_F(CommandsEndToEnd, TableValuesWrittenAndReadBack) {
  using ECRConst::ftNumeric;
  using ECRConst::ftText;
  Connect();
  struct Case {
    const char* Name;
    BYTE Table;
    WORD Row;
    BYTE Field;
    BYTE Type;
    std::string Value;     // UTF-8 for texts
    BYTE Result;
    std::string ReadBack;  // after a good write; a refused one leaves the old value
  } const cases[] = {
      {"numeric, 4 bytes, its maximum", 2, 30, 1, ftNumeric, "99999999", 0, "99999999"},
      {"numeric, above the range", 2, 30, 1, ftNumeric, "100000000", rbBadValue, ""},
      {"numeric, 2 bytes", 5, 2, 1, ftNumeric, "1234", 0, "1234"},
      // The field's one byte comes back unsigned.
      {"numeric, negative minimum", 3, 1, 2, ftNumeric, "-12", 0, "244"},
      {"numeric, below the range", 3, 1, 2, ftNumeric, "-13", rbBadValue, ""},
      {"text, the whole size", 4, 4, 1, ftText, "ПЛАТЕЖНОЙ КАРТОЙ", 0, "ПЛАТЕЖНОЙ КАРТОЙ"},
      {"text, padded with zeros", 2, 5, 2, ftText, "Петров", 0, "Петров" + std::string(15, '\0')},
      {"text, empty", 7, 1, 1, ftText, "", 0, std::string(36, '\0')},
      {"text, longer than the field", 4, 1, 1, ftText, "НАЛИЧНЫМИ РУБЛЯМИ", rbBadValue, ""},
      {"text into a numeric field", 2, 1, 1, ftText, "1", rbBadFieldType, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Used before and after the write, so both reads address the same cell.
    TGetTable get;
    get.Table = c.Table;
    get.Row = c.Row;
    get.Field = c.Field;
    Run(get);
    ASSERT_EQ(get.ResultByte(), 0);
    // Kept to prove that a refused write changed nothing.
    const std::string old = get.Value;

    TSetTable set;
    set.Table = c.Table;
    set.Row = c.Row;
    set.Field = c.Field;
    set.FieldType = c.Type;
    // Texts travel with one byte per character: the 16-letter card text fills its field exactly,
    // and the 17-letter cash text is one too long. In UTF-8 even the first would not fit.
    set.Value = c.Type == ftText ? Utf8ToAnsi(c.Value) : c.Value;
    Run(set);
    EXPECT_EQ(set.ResultByte(), c.Result);

    Run(get);
    EXPECT_EQ(get.ResultByte(), 0);
    // A named copy is needed because field refers into it; a reference into a temporary state
    // would dangle after the statement.
    const EmuState::TState state = Line->State();
    const EmuState::TField& field = state.Tables[c.Table - 1].Fields[c.Field - 1];
    // The type read back is the field's own, also after a text was offered to a numeric field.
    EXPECT_EQ(get.FieldType, field.Type);
    if (c.Result != 0) {
      EXPECT_EQ(Hex(get.Value), Hex(old));
      continue;
    }
    EXPECT_EQ(Hex(get.Value), Hex(c.Type == ftText ? Utf8ToAnsi(c.ReadBack) : c.ReadBack));
    // The state stores the text without padding, so it is compared with Value; the zeros in
    // ReadBack appear only in the reply.
    if (c.Type == ftText)
      EXPECT_EQ(field.Texts[c.Row - 1], Utf8ToAnsi(c.Value));
    else
      EXPECT_EQ(field.Numbers[c.Row - 1], std::stoll(c.Value));
  }

  // Table 2, row 5, field 2 holds the surname written by one of the cases above, so finding the
  // default name there again proves that the tables were really reset.
  TInitTables init;
  Run(init);
  EXPECT_EQ(init.ResultByte(), 0);
  TGetTable name;
  name.Table = 2;
  name.Row = 5;
  name.Field = 2;
  Run(name);
  // Cuts the zero padding off; without any zero, find returns npos and the whole text is kept.
  EXPECT_EQ(AnsiToUtf8(name.Value.substr(0, name.Value.find('\0'))), "Кассир 5");
}

// ---- Clock and calendar ------------------------------------------------------

TEST_F(CommandsEndToEnd, DatesThatExistAreSetAndOthersRefused) {
  Connect();
  // Noon, so that the date cannot roll over during the test.
  TSetTime time;
  time.Hour = 12;
  Run(time);
  EXPECT_EQ(time.ResultByte(), 0);
  TSetDate date;
  // 29 February exists in 2008, so a leap day must be accepted, while the same day in 2009 is
  // among the refused dates.
  date.Day = 29;
  date.Month = 2;
  date.Year = 2008;
  Run(date);
  EXPECT_EQ(date.ResultByte(), 0);

  // Reads the date and hour back from the register. It runs before and after the refused dates, so
  // it also shows that none of them was stored in part. The year comes back as 8 although 2008 was
  // sent.
  const auto expectLeapDay = [&] {
    TECRState state;
    Run(state);
    EXPECT_EQ(state.ECRDay, 29);
    EXPECT_EQ(state.ECRMonth, 2);
    EXPECT_EQ(state.ECRYear, 8);
    EXPECT_EQ(state.ECRHour, 12);
  };
  expectLeapDay();

  // Each date breaks one rule: a leap day in a common year, day 31 in a 30-day month, and day or
  // month just below or above its range.
  struct Case {
    BYTE Day, Month;
    WORD Year;
  } const refused[] = {{29, 2, 2009}, {31, 4, 2010}, {0, 1, 2010}, {32, 1, 2010}, {1, 13, 2010}, {1, 0, 2010}};
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << int(c.Day) << "." << int(c.Month) << "." << c.Year);
    TSetDate wrong;
    wrong.Day = c.Day;
    wrong.Month = c.Month;
    wrong.Year = c.Year;
    Run(wrong);
    EXPECT_EQ(wrong.ResultByte(), rbBadDateTime);
  }
  expectLeapDay();
}

}  // namespace
