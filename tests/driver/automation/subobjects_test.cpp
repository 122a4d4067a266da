// The query sub-objects of the driver object: kept and per-call commands,
// conversions, validated setters and the detached state.
#include "tests/driver/automation/AutomationTest.h"

#include <cmath>
#include <functional>

#include "platform/CodePage.h"

namespace AutomationTest {
namespace {

using TSubObjects = TDriverTest;

// The complete text that a refused baud rate of 9 must leave in ResultDescription: property name
// and refused value, CRLF, then the permitted range. It is spelled out literally, whereas the
// table-driven cases build the same text from a pattern, so a slip in that pattern cannot hide.
constexpr const char* BaudRateRange =
    "Неверное значение свойства \"Скорость порта ККМ\" (9).\r\n"
    "Значения свойства должны находиться в диапазоне 1..8.";

// Both getter calls must hand out one shared sub-object, and its getters must show nothing but
// what its own Read stored. The expected numbers are those of the emulated register's built-in
// state.
TEST_F(TSubObjects, SameObjectTwiceAndReadSetsTheResult) {
  TComPtr<IECRState> first, second;
  ASSERT_EQ(S_OK, Drv->get_ECRState(first.Put()));
  ASSERT_EQ(S_OK, Drv->get_ECRState(second.Put()));
  // COM promises a stable identity only for IUnknown pointers, so both are queried for IUnknown
  // before they are compared.
  EXPECT_EQ(first.As<IUnknown>(), second.As<IUnknown>());

  Enable();
  LONG value = -1;
  // The variable starts at -1, so the 0 checked next proves that Read stored its result there as
  // well as in ResultCode.
  ASSERT_EQ(S_OK, first->Read(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(value, ResultCode());
  EXPECT_EQ(2, Prop(first, &IECRState::get_Operator));  // the register's address
  EXPECT_EQ("2.1", Prop(first, &IECRState::get_SoftwareVersion));
  EXPECT_EQ(3455, Prop(first, &IECRState::get_SoftwareBuild));
  EXPECT_EQ(EncodeDate(2008, 5, 12), Prop(first, &IECRState::get_SoftwareDate));
  EXPECT_EQ(4, Prop(first, &IECRState::get_Mode));
  EXPECT_EQ(3, Prop(first, &IECRState::get_Flags));
  // The register's clock runs on real time, so only a lower bound can be checked.
  const DATE ecrDate = Prop(first, &IECRState::get_ECRDate);
  EXPECT_GT(ecrDate, EncodeDate(2020, 1, 1));
  // Converting the stored day, month and year into a DATE must not disturb the good result of the
  // read.
  EXPECT_EQ(0, ResultCode());

  // ECRState2 keeps its own command: nothing until its own read, then the
  // raw bytes.
  TComPtr<IECRState2> raw;
  ASSERT_EQ(S_OK, Drv->get_ECRState2(raw.Put()));
  EXPECT_EQ(0, Prop(raw, &IECRState2::get_Operator));
  ASSERT_EQ(S_OK, raw->Read(&value));
  EXPECT_EQ(2, Prop(raw, &IECRState2::get_Operator));
  // The raw object gives the year as the register sends it, 8, where the first object turned it
  // into 2008.
  EXPECT_EQ(8, Prop(raw, &IECRState2::get_SWYear));
  // The raw build property is a single byte: 3455 is 0x0D7F, so only 0x7F (127) is left of it.
  EXPECT_EQ(static_cast<BYTE>(3455 & 0xFF), Prop(raw, &IECRState2::get_SWBuild));
  EXPECT_EQ("2.1", Prop(raw, &IECRState2::get_SWVersion));

  // Data: the whole reply, one character per byte.
  TBStr data;
  ASSERT_EQ(S_OK, Drv->get_Data(data.Put()));
  EXPECT_EQ(23u, data.Length());
  // The reply starts with its command code, 0x11, the same code by which the detached test counts
  // state requests.
  EXPECT_EQ(0x11, data.Get()[0]);
}

// Without a read there is no valid date to convert, so the getter fails. The test pins down how
// that failure reaches the client in both HandleExceptions modes.
TEST_F(TSubObjects, DateBeforeTheFirstReadFails) {
  TComPtr<IECRState> state;
  ASSERT_EQ(S_OK, Drv->get_ECRState(state.Put()));
  DATE date = 1;
  // In the starting mode the call itself still returns S_OK, and the failure shows only in
  // ResultCode and ResultDescription.
  EXPECT_EQ(S_OK, state->get_SoftwareDate(&date));
  EXPECT_EQ(E_FAIL, ResultCode());
  EXPECT_NE("", ResultDescription());

  // With the property off, the same kind of failure comes back as a failing HRESULT, while
  // ResultCode stays E_FAIL. The COM error info must carry the same text as ResultDescription.
  ASSERT_EQ(S_OK, Drv->put_HandleExceptions(VARIANT_FALSE));
  EXPECT_EQ(E_UNEXPECTED, state->get_ECRDate(&date));
  EXPECT_EQ(E_FAIL, ResultCode());
  EXPECT_EQ(ResultDescription(), ErrorInfoText());
}

// The device is never enabled here, because checking and storing a property needs no exchange with
// the register.
TEST_F(TSubObjects, ValidatedSettersAndTheirMessages) {
  TComPtr<IECRPort> port;
  TComPtr<IECRTable> table;
  ASSERT_EQ(S_OK, Drv->get_ECRPort(port.Put()));
  ASSERT_EQ(S_OK, Drv->get_ECRTable(table.Put()));
  // Name is the property name as the message quotes it. Min and Max only build the expected text;
  // Good and Bad are the values actually set.
  struct TCase {
    const char* Name;
    std::function<HRESULT(LONG)> Set;
    std::function<LONG()> Get;
    LONG Good, Bad, Min, Max;
  };
  // The lambdas capture port and table by reference, so the table must not outlive this test body.
  // Several Good values sit on the upper limit with Bad one above, such as 65535 and 65536 for the
  // row.
  const TCase cases[] = {
      {"Номер порта ККМ", [&](LONG v) { return port->put_Port(v); },
       [&] { return Prop(port, &IECRPort::get_Port); }, 255, 256, 0, 255},
      {"Скорость порта ККМ", [&](LONG v) { return port->put_BaudRate(v); },
       [&] { return Prop(port, &IECRPort::get_BaudRate); }, 8, 9, 1, 8},
      {"Таймаут приема байта порта ККМ", [&](LONG v) { return port->put_TimeOut(v); },
       [&] { return Prop(port, &IECRPort::get_TimeOut); }, 7, -1, 0, 255},
      {"Номер таблицы", [&](LONG v) { return table->put_Table(v); },
       [&] { return Prop(table, &IECRTable::get_Table); }, 12, 300, 0, 255},
      {"Ряд", [&](LONG v) { return table->put_Row(v); },
       [&] { return Prop(table, &IECRTable::get_Row); }, 65535, 65536, 0, 65535},
      {"Номер поля", [&](LONG v) { return table->put_Field(v); },
       [&] { return Prop(table, &IECRTable::get_Field); }, 3, 256, 0, 255},
      {"Тип поля", [&](LONG v) { return table->put_FieldType(v); },
       [&] { return Prop(table, &IECRTable::get_FieldType); }, 1, 2, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The good value goes first, so that after the refusal there is a known value to find
    // unchanged.
    ASSERT_EQ(S_OK, c.Set(c.Good));
    EXPECT_EQ(c.Good, c.Get());
    EXPECT_EQ(0, ResultCode());
    // A refusal is not a failed call: the setter returns S_OK and reports through the driver
    // object's ResultCode.
    ASSERT_EQ(S_OK, c.Set(c.Bad));
    EXPECT_EQ(E_FAIL, ResultCode());
    // For the baud rate row this gives (9) and 1..8, exactly the text of BaudRateRange.
    EXPECT_EQ(Format("Неверное значение свойства \"%s\" (%d).\r\n"
                     "Значения свойства должны находиться в диапазоне %d..%d.",
                     c.Name, c.Bad, c.Min, c.Max),
              ResultDescription());
    EXPECT_EQ(c.Good, c.Get());
  }

  // An unchanged value is not checked: 0 on a fresh object resets the result.
  TComPtr<IECRPort> fresh;
  ASSERT_EQ(S_OK, Drv->get_ECRPort(fresh.Put()));
  ASSERT_EQ(S_OK, fresh->put_BaudRate(9));
  EXPECT_EQ(BaudRateRange, ResultDescription());
  // A new driver object brings a new port object whose baud rate is still 0. The earlier one
  // already holds 8 from the cases above, so setting 0 there would count as a change and be
  // checked.
  Drv.Reset();
  Drv = CreateDriver();
  ASSERT_EQ(S_OK, Drv->get_ECRPort(fresh.Put()));
  // This leaves -6 in ResultCode, so the 0 seen after the next setter can only come from that
  // setter.
  ASSERT_EQ(S_OK, Drv->put_ECRAddress(1));
  ASSERT_EQ(-6, ResultCode());
  // 0 lies outside 1..8, yet it equals the stored value, so it is accepted without a range check.
  ASSERT_EQ(S_OK, fresh->put_BaudRate(0));
  EXPECT_EQ(0, ResultCode());
  EXPECT_EQ("Ошибок нет", ResultDescription());
}

// Port is the caller's request parameter and survives a failed read; BaudRate and TimeOut come
// from the reply and are cleared.
TEST_F(TSubObjects, PortReadThatTimesOutZeroesWhatItReads) {
  Enable();
  TComPtr<IECRPort> port;
  ASSERT_EQ(S_OK, Drv->get_ECRPort(port.Put()));
  ASSERT_EQ(S_OK, port->put_Port(1));
  LONG value = -1;
  ASSERT_EQ(S_OK, port->Read(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(4, Prop(port, &IECRPort::get_BaudRate));
  EXPECT_EQ(150, Prop(port, &IECRPort::get_TimeOut));

  ASSERT_EQ(S_OK, Drv->put_RepeatCount(1));
  // The fault is added only after a good read, so that the fields hold 4 and 150 and their fall to
  // zero can be seen.
  Emu().AddFault(Emulator::TFault{Emulator::TFaultKind::Silent, 1.0});
  ASSERT_EQ(S_OK, port->Read(&value));
  EXPECT_EQ(-1, value);
  EXPECT_EQ(1, Prop(port, &IECRPort::get_Port));
  EXPECT_EQ(0, Prop(port, &IECRPort::get_BaudRate));
  EXPECT_EQ(0, Prop(port, &IECRPort::get_TimeOut));
}

TEST_F(TSubObjects, RegisterValues) {
  // Money registers count hundredths, so 250 stands for 2.50.
  Emu().ModifyState(2, [](EmuState::TState& s) { s.MoneyRegisters[3] = 250; });
  Enable();
  LONG value = -1;

  TComPtr<ICashRegister> cash;
  ASSERT_EQ(S_OK, Drv->get_CashRegister(cash.Put()));
  ASSERT_EQ(S_OK, cash->Read(3, &value));
  EXPECT_EQ(0, value);
  // CURRENCY counts ten-thousandths in its int64, so 250 hundredths become 250 * 100 = 25000.
  EXPECT_EQ(25000, Prop(cash, &ICashRegister::get_Value).int64);  // 2.5

  TComPtr<IOptnRegister> optn;
  ASSERT_EQ(S_OK, Drv->get_OptnRegister(optn.Put()));
  ASSERT_EQ(S_OK, optn->Read(5, &value));
  EXPECT_EQ(35, Prop(optn, &IOptnRegister::get_Value));

  // Stock registers in thousandths, halves rounded to even.
  TComPtr<IRestRegister> rest;
  ASSERT_EQ(S_OK, Drv->get_RestRegister(rest.Put()));
  // The first two inputs are exact in binary, so they are true halves after scaling: 0.0625 gives
  // 62.5 and goes down to even 62, 0.1875 gives 187.5 and goes up to even 188.
  const struct {
    DOUBLE Written;
    std::int64_t Stored;
  } cases[] = {{0.0625, 62}, {0.1875, 188}, {-0.5, -500}, {2.5, 2500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Written);
    ASSERT_EQ(S_OK, rest->put_Value(c.Written));
    EXPECT_EQ(0, ResultCode());
    // Rounding happens in the setter, so the getter already returns 0.062 for 0.0625 before
    // anything is written.
    EXPECT_DOUBLE_EQ(c.Stored / 1000.0, Prop(rest, &IRestRegister::get_Value));
    ASSERT_EQ(S_OK, rest->Write(1, &value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(c.Stored, Emu().State(2).StockRegisters[1]);
  }
  ASSERT_EQ(S_OK, rest->Read(0, &value));
  EXPECT_DOUBLE_EQ(-3.0, Prop(rest, &IRestRegister::get_Value));  // (0 - 2) * 1500
  // Not a number cannot be stored.
  ASSERT_EQ(S_OK, rest->put_Value(std::nan("")));
  EXPECT_EQ(E_FAIL, ResultCode());
  // The refused NaN leaves the -3.0 from the last read in place.
  EXPECT_DOUBLE_EQ(-3.0, Prop(rest, &IRestRegister::get_Value));
}

TEST_F(TSubObjects, FiscalMemoryKeepsANumberItCannotRead) {
  Enable();
  TComPtr<IFMState> fm;
  ASSERT_EQ(S_OK, Drv->get_FMState(fm.Put()));
  LONG value = -1;
  ASSERT_EQ(S_OK, fm->Read(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(12345678, Prop(fm, &IFMState::get_Serial));
  EXPECT_EQ(VARIANT_TRUE, Prop(fm, &IFMState::get_SerialValid));
  EXPECT_EQ("7701234567", Prop(fm, &IFMState::get_INN));
  EXPECT_EQ("1234567890", Prop(fm, &IFMState::get_ECLNumber));
  EXPECT_EQ(57, Prop(fm, &IFMState::get_ShiftNumber));

  // An absent serial does not make the read fail. Only SerialValid turns false while Serial keeps
  // the earlier number, so a client has to look at SerialValid first.
  Emu().ModifyState(2, [](EmuState::TState& s) { s.FiscalMemory.Serial.reset(); });
  ASSERT_EQ(S_OK, fm->Read(&value));
  EXPECT_EQ(VARIANT_FALSE, Prop(fm, &IFMState::get_SerialValid));
  EXPECT_EQ(12345678, Prop(fm, &IFMState::get_Serial));
}

TEST_F(TSubObjects, DumpAndInformationReads) {
  TComPtr<IDump> dump;
  ASSERT_EQ(S_OK, Drv->get_Dump(dump.Put()));
  // Device names need no exchange and leave the result alone.
  ASSERT_EQ(S_OK, Drv->put_ECRAddress(1));
  // Identifiers just outside 1..6 share one fallback name instead of raising an error.
  const struct {
    LONG Id;
    const char* Name;
  } names[] = {{0, "неизвестное устройство"}, {1, "накопитель ФП"}, {6, "оперативная память ККМ"},
               {7, "неизвестное устройство"}};
  for (const auto& n : names) {
    TBStr name;
    ASSERT_EQ(S_OK, dump->GetDeviceName(n.Id, name.Put()));
    EXPECT_EQ(n.Name, AnsiToUtf8(name.ToAnsi()));
  }
  // The -6 left by put_ECRAddress is still there, which shows that the name lookups did not reset
  // the result.
  EXPECT_EQ(-6, ResultCode());

  Enable();
  LONG value = -1;
  ASSERT_EQ(S_OK, dump->Read(1, 7, &value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(256, Prop(dump, &IDump::get_BlockCount));
  TBStr block;
  ASSERT_EQ(S_OK, dump->get_Data(block.Put()));
  // The BSTR holds one character per byte, so converting it back gives the raw block for
  // comparison.
  EXPECT_EQ(EmuState::DumpBlock(1, 7), block.ToAnsi());

  TComPtr<IBitName> bit;
  ASSERT_EQ(S_OK, Drv->get_BitName(bit.Put()));
  ASSERT_EQ(S_OK, bit->Read(11, &value));
  EXPECT_EQ("Денежный ящик", Prop(bit, &IBitName::get_Name));

  TComPtr<IDeviceInfo> info;
  ASSERT_EQ(S_OK, Drv->get_DeviceInfo(info.Put()));
  ASSERT_EQ(S_OK, info->Read(&value));
  EXPECT_EQ(3, Prop(info, &IDeviceInfo::get_DeviceSubType));
  EXPECT_EQ(1, Prop(info, &IDeviceInfo::get_ProtocolVersion));
  EXPECT_EQ("ZELVO-EMU ККМ", Prop(info, &IDeviceInfo::get_Name));

  TComPtr<ITableStructure> tables;
  ASSERT_EQ(S_OK, Drv->get_TableStructure(tables.Put()));
  ASSERT_EQ(S_OK, tables->Read(2, &value));
  EXPECT_EQ(30, Prop(tables, &ITableStructure::get_RowCount));
  EXPECT_EQ(2, Prop(tables, &ITableStructure::get_FieldCount));
  ASSERT_EQ(S_OK, tables->Read(99, &value));
  // A refusal by the register arrives as its own positive error byte, while failures found by the
  // driver itself give E_FAIL.
  EXPECT_EQ(0x82, value);

  TComPtr<IFieldStructure> field;
  ASSERT_EQ(S_OK, Drv->get_FieldStructure(field.Put()));
  ASSERT_EQ(S_OK, field->Read(2, 1, &value));
  EXPECT_EQ(0, Prop(field, &IFieldStructure::get_FieldType));
  EXPECT_EQ(4, Prop(field, &IFieldStructure::get_Size));
  EXPECT_EQ(99999999, Prop(field, &IFieldStructure::get_MaxValue));
}

TEST_F(TSubObjects, TableFieldWriteAndRead) {
  Enable();
  TComPtr<IECRTable> table;
  ASSERT_EQ(S_OK, Drv->get_ECRTable(table.Put()));
  ASSERT_EQ(S_OK, table->put_Table(1));
  ASSERT_EQ(S_OK, table->put_Row(1));
  ASSERT_EQ(S_OK, table->put_Field(1));
  // Values cross this interface as text even for numeric fields; the write turns "42" into the
  // number 42.
  ASSERT_EQ(S_OK, table->put_Value(TBStr(std::string("42")).Get()));
  LONG value = -1;
  ASSERT_EQ(S_OK, table->Write(&value));
  EXPECT_EQ(0, value);
  // Table, row and field count from 1 on the interface, but the emulator's vectors count from 0.
  EXPECT_EQ(42, Emu().State(2).Tables[0].Fields[0].Numbers[0]);

  // Clearing the value first makes sure that the "42" checked below comes from the read and not
  // from the earlier setter.
  ASSERT_EQ(S_OK, table->put_Value(TBStr(std::string("")).Get()));
  ASSERT_EQ(S_OK, table->Read(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ("42", Prop(table, &IECRTable::get_Value));

  // A numeric field's value must be a number: nothing is sent.
  const std::size_t writes = RequestsReceived(Emu(), 0x1E);
  ASSERT_EQ(S_OK, table->put_Value(TBStr(std::string("abc")).Get()));
  ASSERT_EQ(S_OK, table->Write(&value));
  EXPECT_EQ(E_FAIL, value);
  EXPECT_EQ(writes, RequestsReceived(Emu(), 0x1E));
}

// Sub-objects held by a client stay usable as plain value holders after the driver object is
// released, but everything that needs an exchange fails.
TEST_F(TSubObjects, OutlivesItsDriverObjectDetached) {
  Enable();
  TComPtr<IECRState> state;
  TComPtr<IECRPort> port;
  ASSERT_EQ(S_OK, Drv->get_ECRState(state.Put()));
  ASSERT_EQ(S_OK, Drv->get_ECRPort(port.Put()));
  LONG value = -1;
  ASSERT_EQ(S_OK, state->Read(&value));
  ASSERT_EQ(0, value);
  Drv.Reset();
  // Counted after the release, so an equal count later proves that the detached Read sent no
  // request.
  const std::size_t requests = RequestsReceived(Emu(), 0x11);

  EXPECT_EQ(2, Prop(state, &IECRState::get_Operator));
  EXPECT_EQ(S_OK, state->Read(&value));
  EXPECT_EQ(E_FAIL, value);
  EXPECT_EQ(requests, RequestsReceived(Emu(), 0x11));
  // Setters still check and store.
  EXPECT_EQ(S_OK, port->put_BaudRate(9));
  // The refused 9 leaves the starting 0; the valid 5 that follows is stored although no driver is
  // attached.
  EXPECT_EQ(0, Prop(port, &IECRPort::get_BaudRate));
  EXPECT_EQ(S_OK, port->put_BaudRate(5));
  EXPECT_EQ(5, Prop(port, &IECRPort::get_BaudRate));
  EXPECT_EQ(S_OK, port->Write(&value));
  EXPECT_EQ(E_FAIL, value);
}

}  // namespace
}  // namespace AutomationTest
