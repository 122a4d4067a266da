// The dialogs' wrapper of the driver object against an emulated register:
// each operation through IZelvo as a client makes it, failures as
// exceptions.
#include <gmock/gmock.h>

#include "driver/commands/untError.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/untTables.h"
#include "platform/CodePage.h"
#include "tests/driver/search/SearchTest.h"

namespace SearchTest {
namespace {

using namespace AutomationTest;
using untError::ECustomError;

class TDrvX : public TDriverTest {
protected:
  void SetUp() override {
    TDriverTest::SetUp();
    X = std::make_unique<untDrvX::TDriver>(Drv);
  }
  void TearDown() override {
    X.reset();
    TDriverTest::TearDown();
  }
  void Open() {
    X->SetDeviceEnabled(true);
    ASSERT_EQ(0, X->ResultCode()) << X->ResultDescription();
  }

  std::unique_ptr<untDrvX::TDriver> X;
};

// The code and UTF-8 message of the ECustomError that body raises.
template <class F>
std::pair<int, std::string> CustomError(F&& body) {
  try {
    body();
  } catch (const ECustomError& e) {
    return {e.Code, AnsiToUtf8(e.Message())};
  }
  return {0, "nothing raised"};
}

TEST_F(TDrvX, TableListEndsAtTheFirstMissingTable) {
  Open();
  const EmuState::TState state = Emu().State(2);
  std::vector<untTables::TTableRec> tables;
  for (int number = 1;; ++number) {
    untTables::TTableRec data;
    data.Number = number;
    if (!X->ReadTableInfo(data)) break;
    tables.push_back(data);
  }
  ASSERT_EQ(state.Tables.size(), tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(state.Tables[i].Name, tables[i].Name);
    EXPECT_EQ(state.Tables[i].RowCount, tables[i].RowCount);
    EXPECT_EQ(static_cast<int>(state.Tables[i].Fields.size()), tables[i].FieldCount);
  }

  untTables::TFieldRec field;
  field.Table = 1;
  field.Number = 2;
  X->ReadFieldInfo(field);
  const EmuState::TField& expected = state.Tables[0].Fields[1];
  EXPECT_EQ(expected.Name, field.Name);
  EXPECT_EQ(expected.Size, field.Size);
  EXPECT_EQ(expected.Type, field.Type);
  EXPECT_EQ(expected.MinValue, field.MinValue);
  EXPECT_EQ(expected.MaxValue, field.MaxValue);
}

TEST_F(TDrvX, FieldValuesGoThroughTheFieldAndItsSetter) {
  Open();
  untTables::TFieldRec data;
  data.Table = 1;
  data.Number = 1;
  X->ReadFieldInfo(data);
  untTables::TFields fields;
  untTables::TField& field = untTables::TField::Create(fields, data);
  field.SetRow(1);
  field.SetValue("7");
  X->WriteFieldValue(field);
  EXPECT_EQ(7, Emu().State(2).Tables[0].Fields[0].Numbers[0]);

  untTables::TField& copy = untTables::TField::Create(fields, data);
  X->ReadFieldValue(copy);
  EXPECT_EQ("7", copy.Value());

  // A value the field's own range refuses fails the read and is not taken.
  untTables::TFieldRec narrow = data;
  narrow.MaxValue = 5;
  untTables::TField& strict = untTables::TField::Create(fields, narrow);
  EXPECT_THROW(X->ReadFieldValue(strict), untTables::EFieldValueError);
  EXPECT_EQ("", strict.Value());
}

TEST_F(TDrvX, StateNameAndSerialNumberComeFromTheRegister) {
  Open();
  const EmuState::TState state = Emu().State(2);
  untDrvX::TStateRec rec;
  X->ReadECRState(rec);
  EXPECT_EQ(state.Operator, rec.Operator);
  // IECRState2 gives the build's low byte.
  EXPECT_EQ(state.SoftwareBuild & 0xFF, rec.SWBuild);
  EXPECT_EQ(state.SoftwareDay, rec.SWDay);
  EXPECT_EQ(state.SoftwareMonth, rec.SWMonth);
  EXPECT_EQ(state.SoftwareYear, rec.SWYear);
  EXPECT_EQ(state.DocNumber, rec.DocID);
  EXPECT_EQ(state.Flags, rec.Flags);
  EXPECT_EQ(state.Mode, rec.Mode);
  EXPECT_EQ(state.SubMode, rec.SubMode);
  EXPECT_FALSE(rec.SWVersion.empty());
  // The cache key takes the whole build: 3455, not its low byte 127.
  EXPECT_EQ("2.13455", X->ReadTableCacheKey());
  EXPECT_EQ(state.DeviceInfo.Name, X->ReadDeviceName());
  EXPECT_EQ(12345678, X->ReadSerialNumber());
}

TEST_F(TDrvX, WriteECRPortSplitsItsInteger) {
  Open();
  X->WriteECRPort(0x020301);  // port 1, time-out 3, baud-rate code 2
  const EmuState::TPort port = Emu().State(2).Ports[1];
  EXPECT_EQ(2, port.BaudRate);
  EXPECT_EQ(3, port.TimeOut);
  // Port 9 does not exist: the register's result byte with the driver's text.
  const auto error = CustomError([&] { X->WriteECRPort(0x020309); });
  EXPECT_EQ(0x88, error.first);
  EXPECT_EQ(Prop(Drv, &IZelvo::get_ResultDescription), error.second);
}

// Whichever exception policy the driver object has, a failure is raised.
TEST_F(TDrvX, FailuresAreRaised) {
  X->Check(0);
  EXPECT_EQ(std::make_pair(-11, std::string("Устройство не включено")), CustomError([&] { X->Beep(); }));
  // A write whose result is checked afterwards: there is no device 5.
  EXPECT_EQ(-9, CustomError([&] { X->SetCurrentDeviceNumber(5); }).first);

  X->SetHandleExceptions(false);
  try {
    X->SetECRAddress(1);
    ADD_FAILURE() << "address 1 was taken";
  } catch (const EOleSysError& e) {
    EXPECT_EQ("Недопустимое значение", AnsiToUtf8(e.Message()));
  }
  EXPECT_EQ(2, X->ECRAddress());
  EXPECT_THROW(X->SetCurrentDeviceNumber(5), EOleSysError);
}

class TCheckPorts : public TDrvX, public ::testing::WithParamInterface<bool> {};

// Of COM5..COM8 only COM6 leads to a line (COM1 is the fixture's); the walk
// goes from the last port to the first.
TEST_P(TCheckPorts, KeepsThePortsThatOpen) {
  X->SetHandleExceptions(GetParam());
  auto line = StartLine(6);
  TDeadPort dead5(5), dead7(7), dead8(8);
  std::vector<int> ports = {5, 6, 7, 8};
  X->CheckPorts(ports);
  EXPECT_EQ(std::vector<int>{6}, ports);
  EXPECT_EQ(5, X->PortNumber());

  std::vector<int> none = {7, 8};
  try {
    X->CheckPorts(none);
    ADD_FAILURE() << "no port left, nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ("Нет доступных портов для поиска.", AnsiToUtf8(e.Message()));
  }
  EXPECT_TRUE(none.empty());
}

INSTANTIATE_TEST_SUITE_P(HandleExceptions, TCheckPorts, ::testing::Bool());

}  // namespace
}  // namespace SearchTest
