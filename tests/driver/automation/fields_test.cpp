// Every getter of every query sub-object against a register whose fields all
// hold distinct non-zero values: a field decoded from the wrong offset, two
// fields swapped or a field left at its default shows as a wrong value.
#include "tests/driver/automation/AutomationTest.h"

#include "platform/CodePage.h"
#include "platform/OleAuto.h"

namespace AutomationTest {
namespace {

// Indexes into the register's port list. The two must differ, since one test rewrites OtherPort
// and then checks that FacingPort kept its speed. OtherPort is also the lower one, so sizing the
// list for FacingPort covers both.
constexpr int FacingPort = 2;   // the register's port towards the PC
constexpr int OtherPort = 1;    // the one IECRPort reads
// Counted from one: the fixture fills DumpDevices[2], and the test asks for device 3. The bit and
// register numbers below index their arrays directly.
constexpr int DumpDevice = 3;
constexpr int Bit = 9;
constexpr int MoneyRegister = 12;
constexpr int OptnRegister = 13;
constexpr int StockRegister = 6;
// Above 255 on purpose: cut to one byte, 517 (0x0205) would become row 5, whose text is "x". It
// must not exceed the table's row count, 0x0405 = 1029.
constexpr WORD TableRow = 517;

// Prepares the register's state first, then opens the port, then sets the clock through the
// driver. The tests fetch a sub-object, run its query and compare each getter with the value
// planted here, so a value changed in SetUp must be changed in the tests too.
class TDistinctFields : public TDriverTest {
protected:
  void SetUp() override {
    // Has to come first: it creates the emulator and the driver object that the rest works on.
    TDriverTest::SetUp();
    Emu().ModifyState(2, [&](EmuState::TState& s) {
      s.Operator = 17;
      s.SoftwareVersion[0] = '3';
      s.SoftwareVersion[1] = '4';
      // Two different bytes, so a swapped byte order shows. ECRState returns the whole number,
      // ECRState2 just the low byte, 0x34.
      s.SoftwareBuild = 0x1234;
      // The year is kept without its century: 9 is read back as 2009 through ECRState and as a
      // plain 9 through ECRState2.
      s.SoftwareDay = 21, s.SoftwareMonth = 11, s.SoftwareYear = 9;
      s.DocNumber = 0x2345;
      s.Flags = 0x0506;
      s.Mode = 6;
      s.SubMode = 3;
      s.Ports.resize(FacingPort + 1);
      // Must run before s.Port changes, because the index on the right still names the port in use
      // until now. After the change it would copy the new entry onto itself and lose the speed.
      s.Ports[FacingPort] = s.Ports[s.Port];  // the line's speed stays
      s.Port = FacingPort;
      s.Ports[OtherPort] = EmuState::TPort{6, 77};

      EmuState::TFiscalMemory& fm = s.FiscalMemory;
      fm.SoftwareVersion = "7B2";
      fm.SoftwareBuild = 0x0304;
      fm.Serial = 87654321;
      fm.ShiftNumber = 0x0102;
      fm.FreeRecords = 0x0A0B;
      fm.FiscCount = 14;
      fm.RestFiscCount = 9;
      // Twelve digits, and the ECLNumber below is also above 4294967295, so a decoder that keeps
      // 32 bits gives a wrong number.
      fm.INN = 123456789012;
      fm.ECLActCount = 4;
      fm.ECLRestActCount = 19;
      fm.ECLNumber = 9876543210;

      s.DeviceInfo = {1, 2, 3, 4, 5, 6, Utf8ToAnsi("ZR-88 тест")};
      s.DumpDevices[DumpDevice - 1].BlockCount = 0x0321;
      s.BitNames[Bit] = Utf8ToAnsi("Бит девять");
      // In hundredths: 123456789 stands for 1234567.89.
      s.MoneyRegisters[MoneyRegister] = 123456789;
      s.OperationalRegisters[OptnRegister] = 4321;
      // In thousandths, and negative so that a lost sign shows: -98765 is read back as -98.765.
      s.StockRegisters[StockRegister] = -98765;

      EmuState::TTable table;
      table.Name = Utf8ToAnsi("Таблица проверки");
      table.RowCount = 0x0405;
      // Field 1 gets size 9 and limits 11 and -70000, field 2 gets 10, 22 and -140000, field 3
      // gets 11, 33 and -210000. The second limit is negative and does not fit in 16 bits, so both
      // its sign and its width are tested.
      for (int i = 1; i <= 3; ++i) {
        EmuState::TField field;
        field.Name = Utf8ToAnsi(Format("Поле %d", i));
        field.Type = EmuState::ftText;
        field.Size = static_cast<BYTE>(8 + i);
        field.MinValue = 11 * i;
        field.MaxValue = -70000 * i;
        // Filler for each row, so a query that lands on a neighbouring row returns "x" instead of
        // the expected text.
        field.Texts.assign(table.RowCount, "x");
        // Rows are numbered from one in the driver's calls, so row 517 is element 516.
        field.Texts[TableRow - 1] = Utf8ToAnsi(Format("ряд %d", i));
        field.InitialTexts = field.Texts;
        table.Fields.push_back(field);
      }
      s.Tables.push_back(table);
      // Tables are numbered from one, so the size after the append is the new table's number,
      // however many tables the default state has.
      Table = static_cast<int>(s.Tables.size());
    });
    Enable();
    // The register's clock: 24.07.2031 13:14:40.
    LONG value = -1;
    // S_OK says just that the call itself went through; the outcome of the command is in value,
    // hence the two checks. A fatal failure here makes the test framework skip the test body.
    ASSERT_EQ(S_OK, Drv->SetDate(EncodeDate(2031, 7, 24), &value));
    ASSERT_EQ(0, value);
    // 30.12.1899 is day zero of a DATE, so the argument is a bare fraction of a day: 47680 s /
    // 86400 = about 0.5519.
    ASSERT_EQ(S_OK, Drv->SetTime(EncodeDateTime(1899, 12, 30, 13, 14, 40, 0), &value));
    ASSERT_EQ(0, value);
  }

  // Fetches a sub-object through the driver's getter, runs its query and returns it for the field
  // checks. Callers must name I, as it cannot be deduced from a lambda passed for a std::function.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  template <class I>
  TComPtr<I> Read(HRESULT (STDMETHODCALLTYPE IZelvo::*property)(I**),
                  const std::function<HRESULT(I&, LONG*)>& read) {
    TComPtr<I> object;
    EXPECT_EQ(S_OK, (Drv.Get()->*property)(object.Put()));
    // Starts at a value other than 0, so a call that never writes its result fails the check.
    LONG value = -1;
    EXPECT_EQ(S_OK, read(*object.Get(), &value));
    EXPECT_EQ(0, value) << ResultDescription();
    return object;
  }

  int Table = 0;
};

TEST_F(TDistinctFields, ECRState) {
  TComPtr<IECRState> state =
      Read<IECRState>(&IZelvo::get_ECRState, [](IECRState& o, LONG* v) { return o.Read(v); });
  EXPECT_EQ(17, Prop(state, &IECRState::get_Operator));
  EXPECT_EQ("3.4", Prop(state, &IECRState::get_SoftwareVersion));
  EXPECT_EQ(0x1234, Prop(state, &IECRState::get_SoftwareBuild));
  EXPECT_EQ(EncodeDate(2009, 11, 21), Prop(state, &IECRState::get_SoftwareDate));
  EXPECT_EQ(0x2345, Prop(state, &IECRState::get_DocNumber));
  EXPECT_EQ(6, Prop(state, &IECRState::get_Mode));
  EXPECT_EQ(3, Prop(state, &IECRState::get_SubMode));
  EXPECT_EQ(FacingPort, Prop(state, &IECRState::get_Port));
  EXPECT_EQ(0x0506, Prop(state, &IECRState::get_Flags));
  // The clock runs: within seconds of what was set.
  const DATE set = EncodeDateTime(2031, 7, 24, 13, 14, 40, 0);
  const DATE ecrDate = Prop(state, &IECRState::get_ECRDate);
  EXPECT_GE(ecrDate, set);
  // A DATE counts days, so 5.0 / 86400 is five seconds.
  EXPECT_LT(ecrDate, set + 5.0 / 86400);
}

// The same planted state as in the ECRState test, but with dates and times split into parts and
// years left as two digits.
TEST_F(TDistinctFields, ECRState2) {
  TComPtr<IECRState2> state =
      Read<IECRState2>(&IZelvo::get_ECRState2, [](IECRState2& o, LONG* v) { return o.Read(v); });
  EXPECT_EQ(17, Prop(state, &IECRState2::get_Operator));
  EXPECT_EQ("3.4", Prop(state, &IECRState2::get_SWVersion));
  EXPECT_EQ(0x34, Prop(state, &IECRState2::get_SWBuild));
  EXPECT_EQ(21, Prop(state, &IECRState2::get_SWDay));
  EXPECT_EQ(11, Prop(state, &IECRState2::get_SWMonth));
  EXPECT_EQ(9, Prop(state, &IECRState2::get_SWYear));
  EXPECT_EQ(0x2345, Prop(state, &IECRState2::get_DocID));
  EXPECT_EQ(6, Prop(state, &IECRState2::get_Mode));
  EXPECT_EQ(3, Prop(state, &IECRState2::get_SubMode));
  EXPECT_EQ(FacingPort, Prop(state, &IECRState2::get_Port));
  EXPECT_EQ(0x0506, Prop(state, &IECRState2::get_Flags));
  EXPECT_EQ(24, Prop(state, &IECRState2::get_ECRDay));
  EXPECT_EQ(7, Prop(state, &IECRState2::get_ECRMonth));
  EXPECT_EQ(31, Prop(state, &IECRState2::get_ECRYear));
  // Hour and minute can be compared exactly because the clock was set to second 40, which leaves
  // 20 seconds before the minute changes.
  EXPECT_EQ(13, Prop(state, &IECRState2::get_ECRHour));
  EXPECT_EQ(14, Prop(state, &IECRState2::get_ECRMinute));
  const BYTE second = Prop(state, &IECRState2::get_ECRSecond);
  EXPECT_GE(second, 40);
  EXPECT_LT(second, 45);
}

TEST_F(TDistinctFields, FMState) {
  TComPtr<IFMState> fm =
      Read<IFMState>(&IZelvo::get_FMState, [](IFMState& o, LONG* v) { return o.Read(v); });
  EXPECT_EQ("7B2", Prop(fm, &IFMState::get_SoftwareVersion));
  EXPECT_EQ(0x0304, Prop(fm, &IFMState::get_SoftwareBuild));
  EXPECT_EQ(87654321, Prop(fm, &IFMState::get_Serial));
  EXPECT_EQ(VARIANT_TRUE, Prop(fm, &IFMState::get_SerialValid));
  EXPECT_EQ(0x0102, Prop(fm, &IFMState::get_ShiftNumber));
  EXPECT_EQ(0x0A0B, Prop(fm, &IFMState::get_FreeRecords));
  EXPECT_EQ(14, Prop(fm, &IFMState::get_FiscCount));
  EXPECT_EQ(9, Prop(fm, &IFMState::get_RestFiscCount));
  // The long numbers come back as decimal text, each with a flag of its own that tells whether it
  // is valid.
  EXPECT_EQ("123456789012", Prop(fm, &IFMState::get_INN));
  EXPECT_EQ(VARIANT_TRUE, Prop(fm, &IFMState::get_INNValid));
  EXPECT_EQ(4, Prop(fm, &IFMState::get_ECLActCount));
  EXPECT_EQ(19, Prop(fm, &IFMState::get_ECLRestActCount));
  EXPECT_EQ("9876543210", Prop(fm, &IFMState::get_ECLNumber));
  EXPECT_EQ(VARIANT_TRUE, Prop(fm, &IFMState::get_ECLNumberValid));
}

TEST_F(TDistinctFields, DeviceInfoDumpAndBitName) {
  TComPtr<IDeviceInfo> info =
      Read<IDeviceInfo>(&IZelvo::get_DeviceInfo, [](IDeviceInfo& o, LONG* v) { return o.Read(v); });
  EXPECT_EQ(1, Prop(info, &IDeviceInfo::get_DeviceType));
  EXPECT_EQ(2, Prop(info, &IDeviceInfo::get_DeviceSubType));
  EXPECT_EQ(3, Prop(info, &IDeviceInfo::get_ProtocolVersion));
  EXPECT_EQ(4, Prop(info, &IDeviceInfo::get_ProtocolSubVersion));
  EXPECT_EQ(5, Prop(info, &IDeviceInfo::get_Model));
  EXPECT_EQ(6, Prop(info, &IDeviceInfo::get_Language));
  EXPECT_EQ("ZR-88 тест", Prop(info, &IDeviceInfo::get_Name));

  // Block 0x0123 (291) lies below the planted count of 0x0321 (801).
  TComPtr<IDump> dump =
      Read<IDump>(&IZelvo::get_Dump, [](IDump& o, LONG* v) { return o.Read(DumpDevice, 0x0123, v); });
  EXPECT_EQ(0x0321, Prop(dump, &IDump::get_BlockCount));
  TBStr block;
  ASSERT_EQ(S_OK, dump->get_Data(block.Put()));
  // Compared as raw bytes: Prop would convert the block to UTF-8 and change bytes above 0x7F.
  EXPECT_EQ(EmuState::DumpBlock(DumpDevice, 0x0123), block.ToAnsi());

  TComPtr<IBitName> bit =
      Read<IBitName>(&IZelvo::get_BitName, [](IBitName& o, LONG* v) { return o.Read(Bit, v); });
  EXPECT_EQ("Бит девять", Prop(bit, &IBitName::get_Name));
}

TEST_F(TDistinctFields, PortAndRegisters) {
  TComPtr<IECRPort> port;
  ASSERT_EQ(S_OK, Drv->get_ECRPort(port.Put()));
  // This object takes the port number from its property, so it must be set before Read.
  ASSERT_EQ(S_OK, port->put_Port(OtherPort));
  LONG value = -1;
  ASSERT_EQ(S_OK, port->Read(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(OtherPort, Prop(port, &IECRPort::get_Port));
  EXPECT_EQ(6, Prop(port, &IECRPort::get_BaudRate));
  EXPECT_EQ(77, Prop(port, &IECRPort::get_TimeOut));

  TComPtr<ICashRegister> cash = Read<ICashRegister>(
      &IZelvo::get_CashRegister, [](ICashRegister& o, LONG* v) { return o.Read(MoneyRegister, v); });
  // A CURRENCY counts ten-thousandths, so the register's hundredths are multiplied by 100:
  // 123456789 becomes 12345678900. Comparing the integer avoids rounding.
  EXPECT_EQ(12345678900, Prop(cash, &ICashRegister::get_Value).int64);  // 1 234 567.89
  TComPtr<IOptnRegister> optn = Read<IOptnRegister>(
      &IZelvo::get_OptnRegister, [](IOptnRegister& o, LONG* v) { return o.Read(OptnRegister, v); });
  EXPECT_EQ(4321, Prop(optn, &IOptnRegister::get_Value));
  TComPtr<IRestRegister> rest = Read<IRestRegister>(
      &IZelvo::get_RestRegister, [](IRestRegister& o, LONG* v) { return o.Read(StockRegister, v); });
  // -98.765 has no exact binary form, so the comparison allows for the last few bits.
  EXPECT_DOUBLE_EQ(-98.765, Prop(rest, &IRestRegister::get_Value));
}

TEST_F(TDistinctFields, PortWriteSetsThePortItNames) {
  TComPtr<IECRPort> port;
  ASSERT_EQ(S_OK, Drv->get_ECRPort(port.Put()));
  ASSERT_EQ(S_OK, port->put_Port(OtherPort));
  ASSERT_EQ(S_OK, port->put_BaudRate(5));
  ASSERT_EQ(S_OK, port->put_TimeOut(88));
  LONG value = -1;
  ASSERT_EQ(S_OK, port->Write(&value));
  EXPECT_EQ(0, value) << ResultDescription();
  EXPECT_EQ(0, ResultCode());
  // Looks at the emulator's own state, so the check does not depend on the driver's Read.
  const EmuState::TState state = Emu().State(2);
  EXPECT_EQ(5, state.Ports[OtherPort].BaudRate);
  EXPECT_EQ(88, state.Ports[OtherPort].TimeOut);
  EXPECT_EQ(3, state.Ports[FacingPort].BaudRate);  // the line's own port untouched
  // Read back through a new call: the same three.
  ASSERT_EQ(S_OK, port->put_BaudRate(1));
  // BaudRate was just overwritten with 1, so the 5 expected below has to come from the register
  // and not from the value left by Write.
  ASSERT_EQ(S_OK, port->Read(&value));
  EXPECT_EQ(5, Prop(port, &IECRPort::get_BaudRate));
  EXPECT_EQ(88, Prop(port, &IECRPort::get_TimeOut));
}

TEST_F(TDistinctFields, TablesAndFields) {
  const int table = Table;
  TComPtr<ITableStructure> structure = Read<ITableStructure>(
      &IZelvo::get_TableStructure, [&](ITableStructure& o, LONG* v) { return o.Read(table, v); });
  EXPECT_EQ("Таблица проверки", Prop(structure, &ITableStructure::get_TableName));
  EXPECT_EQ(0x0405, Prop(structure, &ITableStructure::get_RowCount));
  EXPECT_EQ(3, Prop(structure, &ITableStructure::get_FieldCount));

  TComPtr<IFieldStructure> field = Read<IFieldStructure>(
      &IZelvo::get_FieldStructure, [&](IFieldStructure& o, LONG* v) { return o.Read(table, 2, v); });
  EXPECT_EQ("Поле 2", Prop(field, &IFieldStructure::get_Name));
  EXPECT_EQ(1, Prop(field, &IFieldStructure::get_FieldType));
  EXPECT_EQ(10, Prop(field, &IFieldStructure::get_Size));
  EXPECT_EQ(22, Prop(field, &IFieldStructure::get_MinValue));
  EXPECT_EQ(-140000, Prop(field, &IFieldStructure::get_MaxValue));

  TComPtr<IECRTable> cell;
  ASSERT_EQ(S_OK, Drv->get_ECRTable(cell.Put()));
  // Table, row and field together select the cell, and all three are set before Read.
  ASSERT_EQ(S_OK, cell->put_Table(table));
  ASSERT_EQ(S_OK, cell->put_Row(TableRow));
  ASSERT_EQ(S_OK, cell->put_Field(3));
  LONG value = -1;
  ASSERT_EQ(S_OK, cell->Read(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(table, Prop(cell, &IECRTable::get_Table));
  EXPECT_EQ(TableRow, Prop(cell, &IECRTable::get_Row));
  EXPECT_EQ(3, Prop(cell, &IECRTable::get_Field));
  EXPECT_EQ(1, Prop(cell, &IECRTable::get_FieldType));
  // The field's 11 bytes as they came, zero padding included.
  EXPECT_EQ(std::string("ряд 3") + std::string(6, '\0'), Prop(cell, &IECRTable::get_Value));
}

}  // namespace
}  // namespace AutomationTest
