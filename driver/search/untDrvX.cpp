/*
 * Wraps the driver's COM interface in C++ calls that throw instead of returning codes. A failure
 * can show in two ways: as an HRESULT, which OleCheck tests, or as the driver's own result code,
 * which Check turns into ECustomError. The composite operations fetch a sub-object, set its
 * inputs, run Read or Write, check the code and only then take the outputs. ConnectSearchEvent and
 * DisconnectSearchEvent tie OnDeviceFound to the driver's search notifications, which may arrive
 * on another thread.
 */
#include "driver/search/untDrvX.h"

#include "driver/commands/untError.h"
#include "driver/search/Search.h"
#include "driver/tables/untTables.h"
#include "platform/CodePage.h"
#include "platform/Com.h"

namespace untDrvX {

using namespace ZelvoDrv_TLB;

namespace {

// The ECR's "Неверный номер таблицы": the table list ends before it.
constexpr LONG ecrBadTableNumber = 130;

// Works for any method with a single output parameter, and so also for commands such as Beep or
// Read, whose output is the result code. An HRESULT failure throws before the value is used.
template <class I, class T>
T Get(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(T*)) {
  T value{};
  OleCheck((object->*getter)(&value));
  return value;
}

template <class I>
std::string Text(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(BSTR*)) {
  // TBStr owns the returned string and frees it on every way out, including a throw from OleCheck.
  TBStr value;
  OleCheck((object->*getter)(value.Put()));
  return value.ToAnsi();
}

// Each use of a sub-object asks the driver object for it again, so that the
// wrapper holds nothing of the driver's but the driver itself.
template <class I>
TComPtr<I> SubObject(IZelvo* driver, HRESULT (STDMETHODCALLTYPE IZelvo::*getter)(I**)) {
  TComPtr<I> object;
  OleCheck((driver->*getter)(object.Put()));
  // A call can succeed and still hand back null; this turns it into an error here, so callers may
  // use the result without a test.
  if (!object) OleCheck(E_POINTER);
  return object;
}

// VARIANT_TRUE is -1, not 1, so a bool must not be passed on as a plain number.
VARIANT_BOOL ToVariant(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

TDriver::TDriver(TComPtr<IZelvo> driver) : FDriver(std::move(driver)) {
  // Refusing null here lets the other methods use FDriver without testing it.
  if (!FDriver) OleCheck(E_POINTER);
}

TDriver::~TDriver() { DisconnectSearchEvent(); }

void TDriver::Check(LONG code) const {
  // The text is asked from the driver at the moment of the throw, so Check belongs directly after
  // the call it judges, before another call can change the description.
  if (code != 0) throw untError::ECustomError(code, ResultDescription());
}

// ---------------------------------------------------------------- simple operations

LONG TDriver::ResultCode() const { return Get(FDriver.Get(), &IZelvo::get_ResultCode); }

std::string TDriver::ResultDescription() const {
  return Text(FDriver.Get(), &IZelvo::get_ResultDescription);
}

int TDriver::PortNumber() const { return Get(FDriver.Get(), &IZelvo::get_PortNumber); }
// This setter and its simple neighbours test only the HRESULT. A caller that needs the driver's
// verdict must read ResultCode itself, as CheckPorts does.
void TDriver::SetPortNumber(int value) { OleCheck(FDriver->put_PortNumber(value)); }
int TDriver::BaudRate() const { return Get(FDriver.Get(), &IZelvo::get_BaudRate); }
void TDriver::SetBaudRate(int value) { OleCheck(FDriver->put_BaudRate(value)); }
int TDriver::ECRAddress() const { return Get(FDriver.Get(), &IZelvo::get_ECRAddress); }
void TDriver::SetECRAddress(int value) { OleCheck(FDriver->put_ECRAddress(value)); }
// Compared with VARIANT_FALSE and not with VARIANT_TRUE, so any nonzero value counts as true.
bool TDriver::Fuel() const { return Get(FDriver.Get(), &IZelvo::get_Fuel) != VARIANT_FALSE; }
void TDriver::SetFuel(bool value) { OleCheck(FDriver->put_Fuel(ToVariant(value))); }

std::string TDriver::CurrentDeviceName() const {
  return Text(FDriver.Get(), &IZelvo::get_CurrentDeviceName);
}

void TDriver::SetCurrentDeviceName(const std::string& value) {
  // The temporary TBStr lives until the end of the full expression, so the string is valid
  // throughout the call.
  OleCheck(FDriver->put_CurrentDeviceName(TBStr(value).Get()));
}

int TDriver::CurrentDeviceIndex() const { return Get(FDriver.Get(), &IZelvo::get_CurrentDeviceIndex); }

void TDriver::SetCurrentDeviceIndex(int value) {
  OleCheck(FDriver->put_CurrentDeviceIndex(value));
  // Choosing a device can be refused through the result code although the HRESULT is good, so this
  // setter checks both.
  Check(ResultCode());
}

int TDriver::CurrentDeviceNumber() const {
  return Get(FDriver.Get(), &IZelvo::get_CurrentDeviceNumber);
}

void TDriver::SetCurrentDeviceNumber(int value) {
  OleCheck(FDriver->put_CurrentDeviceNumber(value));
  Check(ResultCode());
}

int TDriver::DeviceCount() const { return Get(FDriver.Get(), &IZelvo::get_DeviceCount); }

bool TDriver::LockDevices() const {
  return Get(FDriver.Get(), &IZelvo::get_LockDevices) != VARIANT_FALSE;
}

void TDriver::SetRepeatCount(int value) { OleCheck(FDriver->put_RepeatCount(value)); }
void TDriver::SetDeviceEnabled(bool value) { OleCheck(FDriver->put_DeviceEnabled(ToVariant(value))); }
void TDriver::SetHandleExceptions(bool value) {
  OleCheck(FDriver->put_HandleExceptions(ToVariant(value)));
}

TComPtr<IDeviceInfo> TDriver::DeviceInfo() const {
  return SubObject(FDriver.Get(), &IZelvo::get_DeviceInfo);
}

void TDriver::Beep() { Check(Get(FDriver.Get(), &IZelvo::Beep)); }
void TDriver::Search() { Check(Get(FDriver.Get(), &IZelvo::Search)); }
void TDriver::AddDevice() { Check(Get(FDriver.Get(), &IZelvo::AddDevice)); }
void TDriver::DeleteDevice() { Check(Get(FDriver.Get(), &IZelvo::DeleteDevice)); }
void TDriver::AboutBox() { OleCheck(FDriver->AboutBox()); }

// ---------------------------------------------------------------- composite operations

void TDriver::CheckPorts(std::vector<int>& ports) {
  // Runs from the back so that erasing does not shift entries still to be tried: with {1, 2, 3}
  // and port 2 failing, 3 is kept, 2 is erased, then 1 is tried and {1, 3} remains. The decrement
  // inside the condition keeps the unsigned index from wrapping before the loop ends.
  for (std::size_t i = ports.size(); i-- > 0;) {
    bool opened = false;
    try {
      SetPortNumber(ports[i]);
      // Switched off first so that enabling opens the port just set, and does not merely find the
      // device enabled from the previous one.
      SetDeviceEnabled(false);
      SetDeviceEnabled(true);
      // A port can fail by an exception or by a nonzero result code; both leave opened false.
      opened = ResultCode() == 0;
    } catch (const std::exception&) {
      // A port the driver cannot open is one to leave out.
    }
    if (!opened) ports.erase(ports.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Also thrown when the list was empty on entry. Otherwise the caller gets at least one port, and
  // the driver is left set to the last one tried.
  if (ports.empty()) throw Exception(Utf8ToAnsi("Нет доступных портов для поиска."));
}

bool TDriver::ReadTableInfo(untTables::TTableRec& data) {
  TComPtr<ITableStructure> table = SubObject(FDriver.Get(), &IZelvo::get_TableStructure);
  LONG result = 0;
  OleCheck(table->Read(data.Number, &result));
  // Tested before Check, which would throw for this code too. False lets a caller walk the table
  // numbers up to the end of the list; data is then unchanged, and other codes still throw.
  if (result == ecrBadTableNumber) return false;
  Check(result);
  data.Name = Text(table.Get(), &ITableStructure::get_TableName);
  data.RowCount = Get(table.Get(), &ITableStructure::get_RowCount);
  data.FieldCount = Get(table.Get(), &ITableStructure::get_FieldCount);
  return true;
}

void TDriver::ReadFieldInfo(untTables::TFieldRec& data) {
  TComPtr<IFieldStructure> field = SubObject(FDriver.Get(), &IZelvo::get_FieldStructure);
  LONG result = 0;
  // data.Table and data.Number are inputs and must be set by the caller; the remaining members are
  // filled only after the code has been checked.
  OleCheck(field->Read(data.Table, data.Number, &result));
  Check(result);
  data.Name = Text(field.Get(), &IFieldStructure::get_Name);
  data.Size = Get(field.Get(), &IFieldStructure::get_Size);
  data.MinValue = Get(field.Get(), &IFieldStructure::get_MinValue);
  data.MaxValue = Get(field.Get(), &IFieldStructure::get_MaxValue);
  data.Type = Get(field.Get(), &IFieldStructure::get_FieldType);
}

void TDriver::ReadFieldValue(untTables::TField& field) {
  TComPtr<IECRTable> table = SubObject(FDriver.Get(), &IZelvo::get_ECRTable);
  OleCheck(table->put_Row(field.Row()));
  OleCheck(table->put_Table(field.Data().Table));
  OleCheck(table->put_Field(field.Data().Number));
  // Row, table and field select the cell, so they are set before Read, and the value is taken only
  // once Read has reported success.
  Check(Get(table.Get(), &IECRTable::Read));
  field.SetValue(Text(table.Get(), &IECRTable::get_Value));
}

void TDriver::WriteFieldValue(const untTables::TField& field) {
  TComPtr<IECRTable> table = SubObject(FDriver.Get(), &IZelvo::get_ECRTable);
  OleCheck(table->put_Table(field.Data().Table));
  OleCheck(table->put_Row(field.Row()));
  OleCheck(table->put_Field(field.Data().Number));
  // The value travels as text, with the field type beside it; both must be in place before Write.
  OleCheck(table->put_Value(TBStr(field.Value()).Get()));
  OleCheck(table->put_FieldType(field.Data().Type));
  Check(Get(table.Get(), &IECRTable::Write));
}

std::string TDriver::ReadTableCacheKey() {
  TComPtr<IECRState> state = SubObject(FDriver.Get(), &IZelvo::get_ECRState);
  // Read fills the state object, so it comes before the version and build that make up the key.
  Check(Get(state.Get(), &IECRState::Read));
  return untTables::CacheKey(Text(state.Get(), &IECRState::get_SoftwareVersion),
                             Get(state.Get(), &IECRState::get_SoftwareBuild));
}

void TDriver::ReadECRState(TStateRec& data) {
  TComPtr<IECRState2> state = SubObject(FDriver.Get(), &IZelvo::get_ECRState2);
  Check(Get(state.Get(), &IECRState2::Read));
  IECRState2* s = state.Get();
  data.Operator = Get(s, &IECRState2::get_Operator);
  data.SWBuild = Get(s, &IECRState2::get_SWBuild);
  data.SWVersion = Text(s, &IECRState2::get_SWVersion);
  data.SWDay = Get(s, &IECRState2::get_SWDay);
  data.SWMonth = Get(s, &IECRState2::get_SWMonth);
  data.SWYear = Get(s, &IECRState2::get_SWYear);
  // The casts narrow to the record's types: WORD keeps the low 16 bits, BYTE the low 8.
  data.DocID = static_cast<WORD>(Get(s, &IECRState2::get_DocID));
  data.Flags = static_cast<WORD>(Get(s, &IECRState2::get_Flags));
  data.Mode = static_cast<BYTE>(Get(s, &IECRState2::get_Mode));
  data.SubMode = static_cast<BYTE>(Get(s, &IECRState2::get_SubMode));
  data.Port = static_cast<BYTE>(Get(s, &IECRState2::get_Port));
  data.ECRDay = Get(s, &IECRState2::get_ECRDay);
  data.ECRMonth = Get(s, &IECRState2::get_ECRMonth);
  data.ECRYear = Get(s, &IECRState2::get_ECRYear);
  data.ECRHour = Get(s, &IECRState2::get_ECRHour);
  data.ECRMinute = Get(s, &IECRState2::get_ECRMinute);
  data.ECRSecond = Get(s, &IECRState2::get_ECRSecond);
}

std::string TDriver::ReadDeviceName() {
  TComPtr<IDeviceInfo> info = DeviceInfo();
  Check(Get(info.Get(), &IDeviceInfo::Read));
  return Text(info.Get(), &IDeviceInfo::get_Name);
}

int TDriver::ReadSerialNumber() {
  TComPtr<IFMState> state = SubObject(FDriver.Get(), &IZelvo::get_FMState);
  Check(Get(state.Get(), &IFMState::Read));
  return Get(state.Get(), &IFMState::get_Serial);
}

void TDriver::WriteECRPort(int value) {
  TComPtr<IECRPort> port = SubObject(FDriver.Get(), &IZelvo::get_ECRPort);
  // Three settings are packed in value, one byte each from the lowest: port, timeout, baud rate.
  // 0x060A01 gives port 1, timeout 10 and baud rate 6. Bits above 23 are ignored.
  OleCheck(port->put_Port(value & 0xFF));
  OleCheck(port->put_TimeOut((value >> 8) & 0xFF));
  OleCheck(port->put_BaudRate((value >> 16) & 0xFF));
  Check(Get(port.Get(), &IECRPort::Write));
}

// ---------------------------------------------------------------- the search sink

void TDriver::ConnectSearchEvent() {
  // The sink's callback holds a bare this, so it must be detached before the TDriver goes; the
  // destructor sees to that. OnDeviceFound is looked up at each notification and may be empty.
  TComPtr<Search::TSearchEvent> sink = MakeComObject<Search::TSearchEvent>(
      [this](const untECRs::TECRRec& data) {
        if (OnDeviceFound) OnDeviceFound(data);
      });
  DWORD cookie = 0;
  try {
    cookie = InterfaceConnect(FDriver.Get(), IID_ISearchEvent,
                              static_cast<ISearchEvent*>(sink.Get()));
  } catch (const EOleSysError&) {
    // Refused: reported below in the dialogs' words.
  }
  // A cookie of 0 means no connection, whether the call threw or just returned 0, so both end in
  // one message. The members below are set only after success.
  if (cookie == 0)
    throw Exception(Utf8ToAnsi("Невозможно подключиться к событийному интерфейсу"));
  FSearchCookie = cookie;
  FSearchSink = sink.Get();
}

void TDriver::DisconnectSearchEvent() {
  // Quiet first: a reply on the port's event thread may be on its way into
  // the sink, and whoever OnDeviceFound calls may go once this returns.
  if (FSearchSink) FSearchSink->Detach();
  // Cleared so that a second call, such as the destructor's after an explicit disconnect, does not
  // detach the sink again.
  FSearchSink = nullptr;
  InterfaceDisconnect(FDriver.Get(), IID_ISearchEvent, FSearchCookie);
}

}  // namespace untDrvX
