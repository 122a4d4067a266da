#include "driver/automation/oleMain.h"

#include <atomic>
#include <cmath>

#include "driver/automation/ZelvoDrv.h"
#include "driver/automation/untForms.h"
#include "driver/commands/cuErrors.h"
#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/commands/untUtil.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "platform/CodePage.h"
#include "shared/untVInfo.h"

using namespace ZelvoDrv_TLB;

namespace oleMain {

namespace {

// ---------------------------------------------------------------- texts

enum TMessage {
  // The values index MessageTexts, so both lists must keep the same order. A text missing at the
  // end would leave a null pointer in the array.
  msgPropertyRange,
  msgParameterRange,
  msgNoOwner,
  msgInvalidFloat,
  msgECRPortPort,
  msgECRPortBaudRate,
  msgECRPortTimeOut,
  msgTableTable,
  msgTableRow,
  msgTableField,
  msgTableFieldType,
  msgDumpUnknown,
  // These six must stay consecutive: ToleDump::GetDeviceName computes the message by adding the
  // device number to msgDump1.
  msgDump1,
  msgDump2,
  msgDump3,
  msgDump4,
  msgDump5,
  msgDump6,
  MessageCount
};

// UTF-8 here, 8-bit once converted.
constexpr const char* MessageTexts[MessageCount] = {
    "Неверное значение свойства \"%s\" (%d).\r\n"
    "Значения свойства должны находиться в диапазоне %d..%d.",
    "Неверное значение параметра \"%s\" (%d).\r\n"
    "Значения параметра должны находиться в диапазоне 0..1.",
    "Внутренняя ошибка. FOwner = nil!",
    "Invalid floating point operation",
    "Номер порта ККМ",
    "Скорость порта ККМ",
    "Таймаут приема байта порта ККМ",
    "Номер таблицы",
    "Ряд",
    "Номер поля",
    "Тип поля",
    "неизвестное устройство",
    "накопитель ФП",
    "часы",
    "энергонезависимая память",
    "процессор ФП",
    "память программ ККМ",
    "оперативная память ККМ",
};

// Converts all the texts once, on first use; the language makes that initialisation thread-safe.
// The returned reference stays valid afterwards, so callers may pass its c_str() on.
const std::string& Message(TMessage id) {
  static const std::array<std::string, MessageCount> table = [] {
    std::array<std::string, MessageCount> texts;
    for (int i = 0; i < MessageCount; ++i) texts[i] = Utf8ToAnsi(MessageTexts[i]);
    return texts;
  }();
  return table[id];
}

// ---------------------------------------------------------------- helpers

std::atomic<TPersistAdapterFactory> PersistAdapterFactory{nullptr};

// COM's true is -1, so a C++ bool cannot be assigned directly.
VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// A getter of object: the out value cleared, then *Value = get() under the
// object's exception guard.
template <class TObject, class T, class F>
HRESULT GuardedGet(TObject& object, T* Value, F&& get) {
  // A null pointer is answered outside the guard and leaves the recorded result untouched. When
  // get raises and the guard swallows it, the caller sees success with the cleared value: 0, or a
  // null string.
  if (!Value) return E_POINTER;
  *Value = T{};
  return object.SafeCall([&] { *Value = get(); });
}

// A command member of object: *Result = run() under the guard.
template <class TObject, class F>
HRESULT GuardedRun(TObject& object, LONG* Result, F&& run) {
  // *Result is not preset here: if run raises, it keeps what the caller had in it.
  // ToleMainClient::Run sets it beforehand for that reason.
  if (!Result) return E_POINTER;
  return object.SafeCall([&] { *Result = run(); });
}

}  // namespace

// Objects read the factory when they first need persistence. One that already has its adapter
// keeps it, so the factory should be set at start-up.
void SetPersistAdapterFactory(TPersistAdapterFactory factory) { PersistAdapterFactory = factory; }

// ================================================================ TResultFields

void TResultFields::Record(LONG code, std::string description) {
  // Code and text are replaced under one lock, so no reader finds one half changed. The lock is
  // needed because driver events arrive on another thread.
  std::lock_guard<std::mutex> lock(FLock);
  FCode = code;
  FDescription = std::move(description);
}

void TResultFields::SetData(std::string data) {
  std::lock_guard<std::mutex> lock(FLock);
  FData = std::move(data);
}

LONG TResultFields::Code() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCode;
}

// Returns a copy, since a reference would be read after the lock is gone.
std::string TResultFields::Description() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FDescription;
}

std::string TResultFields::Data() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FData;
}

// ================================================================ ToleMain

ToleMain::ToleMain() = default;

// Sub-objects still held by clients are left detached.
ToleMain::~ToleMain() {
  // Events must stop first, because their handler uses this object, its current device and
  // FSearchPoint.
  StopEvents();
  for (TComPtr<IDispatch>& subObject : FSubObjects) {
    // A client may hold a sub-object longer than the driver object. Clearing the link makes
    // GetOwner raise an error there instead of following a dangling pointer.
    if (TComPtr<IOwnerLink> link = subObject.As<IOwnerLink>()) link->SetOwner(nullptr);
  }
  // The driver goes before the connection points, as its search handler reaches into them through
  // FSearchPoint.
  FDriver.reset();
  FConnectionPoints.reset();
}

// Does nothing when no driver was ever created. Tole1C's destructor calls this and the base
// destructor calls it again, so Shutdown has to bear a second call.
void ToleMain::StopEvents() {
  if (FDriver) FDriver->Shutdown();
}

// True when the last release happens on the driver's event thread. Destroying the object there
// would make StopEvents wait on the very thread it is running on.
bool ToleMain::MustDestroyElsewhere() const { return FDriver && FDriver->InEventThread(); }

void ToleMain::Initialize() {
  // Errors are recorded and answered with S_OK until a client turns this off through
  // put_HandleExceptions.
  FHandleExceptions = true;
  FConnectionPoints = std::make_unique<TConnectionPoints>(*this);
  // Points into FConnectionPoints, which owns the connection point, so it is valid just as long as
  // that object.
  FSearchPoint = &FConnectionPoints->CreateConnectionPoint(IID_ISearchEvent, 1);
}

// Ends a guarded call that raised. A driver Exception is recorded in either mode; with
// FHandleExceptions on the call then answers S_OK and the client must look at ResultCode.
// Otherwise, and for exceptions of other kinds, the base class makes the HRESULT from the original
// exception.
HRESULT ToleMain::SafeCallException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    HandleException(e);
    if (FHandleExceptions) return S_OK;
  } catch (...) {
    // Not a failure the driver knows: never reported as success.
  }
  return TComObject::SafeCallException(error);
}

untDriver::TDriver& ToleMain::Driver() {
  if (!FDriver) {
    auto driver = std::make_unique<untDriver::TDriver>();
    // The handler captures this without holding a reference, which is why the destructor shuts the
    // driver down first.
    driver->SetOnSearchReply(
        [this](untDriver::TCustomDriver*, BYTE address) { DoDeviceFound(address); });
    // Stored after the set-up is complete: if a step above raises, FDriver stays empty and the
    // next call tries again.
    FDriver = std::move(driver);
  }
  return *FDriver;
}

// Even reading the device list creates the driver, since the list belongs to it.
untDevice::TDrvDevices& ToleMain::Devices() { return Driver().Devices(); }

untDevice::TDrvDevice& ToleMain::CurrentDevice() { return Devices().Current(); }

void ToleMain::DoDeviceFound(BYTE address) {
  TComPtr<ISearchEvent> sink = FSearchPoint->Sink<ISearchEvent>();
  // Without a subscribed client the reply is dropped.
  if (!sink) return;
  const untDevice::TDrvDevice& device = CurrentDevice();
  // Port, speed and fuel flag come from the device that is current at this moment; just the
  // address comes from the reply. A sink that returns a failure raises into the driver.
  OleCheck(sink->DeviceFound(static_cast<BYTE>(device.PortNumber()),
                             static_cast<BYTE>(device.BaudRate()), address,
                             ToVariantBool(device.Fuel())));
}

// Runs one command and returns its outcome as a number. If the exchange raises, the recorded code
// is returned and Data keeps the previous reply. If the device answers, its result byte is
// returned with the matching text, even when that byte means an error.
LONG ToleMain::ExecuteCommand(untCmd::TECRCommand& command) {
  try {
    Driver().Execute(command);
  } catch (const Exception& e) {
    return HandleException(e);
  }
  const BYTE code = command.ResultByte();
  FResult.SetData(command.Data());
  FResult.Record(code, cuErrors::GetEcrErrorText(code));
  return code;
}

// Records the no-error code and its text but leaves Data from the last exchange in place.
void ToleMain::SetSuccess() {
  FResult.Record(untError::errNoErrors, untError::GetErrorText(untError::errNoErrors));
}

// Returns the code it records, so command methods can pass it on as their value. Exceptions that
// carry no code of their own, such as a failed range check, become E_FAIL (-2147467259).
LONG ToleMain::HandleException(const Exception& e) {
  const auto* custom = dynamic_cast<const untError::ECustomError*>(&e);
  const LONG code = custom ? custom->Code : E_FAIL;
  FResult.Record(code, e.Message());
  return code;
}

// Both limits belong to the range, and the text names them: with 1..8, the values 1 and 8 pass
// while 0 and 9 raise.
void ToleMain::CheckPropertyRange(LONG value, const std::string& name, LONG min, LONG max) {
  if (value < min || value > max)
    throw Exception(Format(Message(msgPropertyRange).c_str(), name.c_str(), value, min, max));
}

// The text spells out the range 0..1 itself and takes neither min nor max, so it suits just the
// callers that pass these limits.
void ToleMain::CheckParameterRange(LONG value, const std::string& name, LONG min, LONG max) {
  if (value < min || value > max)
    throw Exception(Format(Message(msgParameterRange).c_str(), name.c_str(), value));
}

template <class TObject, class I>
HRESULT ToleMain::GetSubObject(TSubObject slot, I** Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  return SafeCall([&] {
    TComPtr<IDispatch>& subObject = FSubObjects[slot];
    // Made on the first request and then kept in its slot. Later requests return the same object,
    // so values a client set through one access are still there at the next.
    if (!subObject) {
      TComPtr<TObject> created = MakeComObject<TObject>();
      subObject = TComPtr<IDispatch>(static_cast<I*>(created.Get()));
      // The owner is set before the client receives the object, because a sub-object's commands
      // and error records go through it.
      OleCheck(subObject.template As<IOwnerLink>()->SetOwner(this));
    }
    // Adds the reference that the client has to release; FSubObjects keeps its own.
    OleCheck(subObject->QueryInterface(I::Iid, reinterpret_cast<void**>(Value)));
  });
}

// ---- IZelvo: results and sub-objects

HRESULT ToleMain::get_ResultCode(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return FResult.Code(); });
}

HRESULT ToleMain::get_ResultDescription(BSTR* Value) {
  return GuardedGet(*this, Value, [&] { return AnsiToBStr(FResult.Description()); });
}

HRESULT ToleMain::get_ECRState(IECRState** Value) {
  return GetSubObject<ToleECRState>(soECRState, Value);
}
HRESULT ToleMain::get_Dump(IDump** Value) { return GetSubObject<ToleDump>(soDump, Value); }
HRESULT ToleMain::get_BitName(IBitName** Value) {
  return GetSubObject<ToleBitName>(soBitName, Value);
}
HRESULT ToleMain::get_FMState(IFMState** Value) {
  return GetSubObject<ToleFMState>(soFMState, Value);
}
HRESULT ToleMain::get_ECRPort(IECRPort** Value) {
  return GetSubObject<ToleECRPort>(soECRPort, Value);
}
HRESULT ToleMain::get_CashRegister(ICashRegister** Value) {
  return GetSubObject<ToleCashRegister>(soCashRegister, Value);
}
HRESULT ToleMain::get_OptnRegister(IOptnRegister** Value) {
  return GetSubObject<ToleOptnRegister>(soOptnRegister, Value);
}
HRESULT ToleMain::get_RestRegister(IRestRegister** Value) {
  return GetSubObject<ToleRestRegister>(soRestRegister, Value);
}
HRESULT ToleMain::get_ECRTable(IECRTable** Value) {
  return GetSubObject<ToleECRTable>(soECRTable, Value);
}
HRESULT ToleMain::get_TableStructure(ITableStructure** Value) {
  return GetSubObject<ToleTableInfo>(soTableStructure, Value);
}
HRESULT ToleMain::get_FieldStructure(IFieldStructure** Value) {
  return GetSubObject<ToleFieldInfo>(soFieldStructure, Value);
}
HRESULT ToleMain::get_DeviceInfo(IDeviceInfo** Value) {
  return GetSubObject<ToleDeviceInfo>(soDeviceInfo, Value);
}
HRESULT ToleMain::get_ECRState2(IECRState2** Value) {
  return GetSubObject<ToleECRState2>(soECRState2, Value);
}

// ---- IZelvo: commands

HRESULT ToleMain::Beep(LONG* Result) {
  return GuardedRun(*this, Result, [&] {
    untCmd::TBeep command;
    return ExecuteCommand(command);
  });
}

// The three with arguments of their own report a bad argument as their
// value, like a failed exchange.
HRESULT ToleMain::SetPoint(LONG Position, LONG* Result) {
  return GuardedRun(*this, Result, [&] {
    // The inner try turns a bad argument into the method's value. Left to the outer guard, the
    // exception could end as S_OK with *Result never written.
    try {
      CheckParameterRange(Position, "Position", 0, 1);
      untCmd::TSetPoint command;
      command.Position = static_cast<BYTE>(Position);
      return ExecuteCommand(command);
    } catch (const Exception& e) {
      return HandleException(e);
    }
  });
}

HRESULT ToleMain::SetTime(DATE Value, LONG* Result) {
  return GuardedRun(*this, Result, [&] {
    try {
      untCmd::TSetTime command;
      WORD hour, minute, second, millisecond;
      // Takes the time of day from the value's fraction, so 0.75 gives 18:00:00. The milliseconds
      // are not sent.
      DecodeTime(Value, hour, minute, second, millisecond);
      command.Hour = static_cast<BYTE>(hour);
      command.Minute = static_cast<BYTE>(minute);
      command.Second = static_cast<BYTE>(second);
      return ExecuteCommand(command);
    } catch (const Exception& e) {
      return HandleException(e);
    }
  });
}

HRESULT ToleMain::SetDate(DATE Value, LONG* Result) {
  return GuardedRun(*this, Result, [&] {
    try {
      untCmd::TSetDate command;
      WORD year, month, day;
      DecodeDate(Value, year, month, day);
      command.Day = static_cast<BYTE>(day);
      command.Month = static_cast<BYTE>(month);
      // The year is passed on in full, unlike the day and month, which fit a byte.
      command.Year = year;
      return ExecuteCommand(command);
    } catch (const Exception& e) {
      return HandleException(e);
    }
  });
}

HRESULT ToleMain::InitTables(LONG* Result) {
  return GuardedRun(*this, Result, [&] {
    untCmd::TInitTables command;
    return ExecuteCommand(command);
  });
}

// The result tells how the command itself ended. Found devices are reported separately, as replies
// that DoDeviceFound forwards to the client's event sink.
HRESULT ToleMain::Search(LONG* Result) {
  return GuardedRun(*this, Result, [&] {
    untCmd::TSearch command;
    return ExecuteCommand(command);
  });
}

// ---- IZelvo: the current device and the port

HRESULT ToleMain::get_PortNumber(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return LONG(CurrentDevice().PortNumber()); });
}

HRESULT ToleMain::put_PortNumber(LONG Value) {
  return SafeCall([&] {
    CurrentDevice().SetPortNumber(Value);
    // Reached when the setter did not raise, so a refused value keeps its error in the result. The
    // other setters that end with SetSuccess rely on the same order.
    SetSuccess();
  });
}

HRESULT ToleMain::get_BaudRate(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return LONG(CurrentDevice().BaudRate()); });
}

HRESULT ToleMain::put_BaudRate(LONG Value) {
  return SafeCall([&] {
    CurrentDevice().SetBaudRate(Value);
    SetSuccess();
  });
}

HRESULT ToleMain::get_DeviceEnabled(VARIANT_BOOL* Value) {
  return GuardedGet(*this, Value, [&] { return ToVariantBool(Driver().Enabled()); });
}

HRESULT ToleMain::put_DeviceEnabled(VARIANT_BOOL Value) {
  return SafeCall([&] {
    // Any nonzero value counts as true, so a client may pass 1 as well as -1.
    Driver().SetEnabled(Value != VARIANT_FALSE);
    SetSuccess();
  });
}

HRESULT ToleMain::get_ECRAddress(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return LONG(CurrentDevice().Address()); });
}

HRESULT ToleMain::put_ECRAddress(LONG Value) {
  return SafeCall([&] {
    CurrentDevice().SetAddress(Value);
    SetSuccess();
  });
}

HRESULT ToleMain::get_Data(BSTR* Value) {
  return GuardedGet(*this, Value, [&] { return AnsiToBStr(FResult.Data()); });
}

// A plain conversion of a speed value to text; the device is not contacted and the recorded result
// stays as it was.
HRESULT ToleMain::BaudRateToStr(LONG Val, BSTR* Result) {
  return GuardedGet(*this, Result, [&] { return AnsiToBStr(untUtil::BaudRateToText(Val)); });
}

HRESULT ToleMain::get_RepeatCount(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return LONG(Driver().RepeatCount()); });
}

HRESULT ToleMain::put_RepeatCount(LONG Value) {
  return SafeCall([&] {
    // Keeps the low eight bits without a range check: 3 stays 3, and 300 becomes 44.
    Driver().SetRepeatCount(static_cast<BYTE>(Value & 0xFF));
    SetSuccess();
  });
}

HRESULT ToleMain::get_HandleExceptions(VARIANT_BOOL* Value) {
  return GuardedGet(*this, Value, [&] { return ToVariantBool(FHandleExceptions); });
}

HRESULT ToleMain::put_HandleExceptions(VARIANT_BOOL Value) {
  // Leaves the recorded result alone, so switching the mode does not erase an earlier error. It
  // takes effect from the next exception, in the sub-objects too, as they ask their owner.
  return SafeCall([&] { FHandleExceptions = Value != VARIANT_FALSE; });
}

HRESULT ToleMain::get_Version(BSTR* Value) {
  return GuardedGet(*this, Value, [&] {
    return AnsiToBStr(untVInfo::GetFileVersionStr());
  });
}

HRESULT ToleMain::get_Fuel(VARIANT_BOOL* Value) {
  return GuardedGet(*this, Value, [&] { return ToVariantBool(CurrentDevice().Fuel()); });
}

HRESULT ToleMain::put_Fuel(VARIANT_BOOL Value) {
  return SafeCall([&] { CurrentDevice().SetFuel(Value != VARIANT_FALSE); });
}

HRESULT ToleMain::get_CurrentDeviceIndex(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return LONG(Devices().CurrentIndex()); });
}

// A selection that succeeds clears the result: the dialogs check ResultCode
// after it, and an earlier failure must not read as this one's.
HRESULT ToleMain::put_CurrentDeviceIndex(LONG Value) {
  return SafeCall([&] {
    Devices().SelectIndex(Value);
    SetSuccess();
  });
}

HRESULT ToleMain::get_CurrentDeviceNumber(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return LONG(CurrentDevice().DeviceNumber()); });
}

HRESULT ToleMain::put_CurrentDeviceNumber(LONG Value) {
  return SafeCall([&] {
    // Selects by the device's own number, whereas put_CurrentDeviceIndex selects by position in
    // the list.
    Devices().SelectNumber(Value);
    SetSuccess();
  });
}

HRESULT ToleMain::get_CurrentDeviceName(BSTR* Value) {
  return GuardedGet(*this, Value, [&] { return AnsiToBStr(CurrentDevice().DeviceName()); });
}

HRESULT ToleMain::put_CurrentDeviceName(BSTR Value) {
  // Renames the current device; it does not select a device by name.
  return SafeCall([&] { CurrentDevice().SetDeviceName(BStrToAnsi(Value)); });
}

HRESULT ToleMain::get_DeviceCount(LONG* Value) {
  return GuardedGet(*this, Value, [&] { return LONG(Devices().Count()); });
}

HRESULT ToleMain::get_LockDevices(VARIANT_BOOL* Value) {
  return GuardedGet(*this, Value, [&] { return ToVariantBool(FLockDevices); });
}

HRESULT ToleMain::put_LockDevices(VARIANT_BOOL Value) {
  return SafeCall([&] { FLockDevices = Value != VARIANT_FALSE; });
}

// The value is never assigned: the outcome of the dialogs is in the object.
HRESULT ToleMain::ShowProperties(LONG*) {
  return SafeCall([&] {
    // Lets IsShowingProperties answer 1 while the dialog is open.
    FShowingProperties = true;
    CAUUID pages{0, nullptr};
    struct TCleanUp {
      ToleMain& Self;
      CAUUID& Pages;
      // Runs on exceptions as well, so the flag cannot stay set after a failed dialog. Freeing is
      // harmless when GetPages allocated nothing, because pElems starts as null.
      ~TCleanUp() {
        Self.FShowingProperties = false;
        CoTaskMemFree(Pages.pElems);
      }
    } cleanUp{*this, pages};
    OleCheck(GetPages(&pages));
    if (pages.cElems > 0) untForms::ShowPropertyFrame(static_cast<IZelvo*>(this), pages);
  });
}

// Their value is always 0: a failure shows in the result only.
HRESULT ToleMain::AddDevice(LONG* Result) {
  if (!Result) return E_POINTER;
  *Result = 0;
  // The value was set to 0 before the guard, so it is defined even if adding raises.
  return SafeCall([&] { Devices().Add(); });
}

HRESULT ToleMain::DeleteDevice(LONG* Result) {
  if (!Result) return E_POINTER;
  *Result = 0;
  return SafeCall([&] { Devices().Delete(); });
}

HRESULT ToleMain::AboutBox() {
  return SafeCall([&] {
    untForms::ShowAboutBox(Utf8ToAnsi("Драйвер ZELVO ZR-88F"),
                           {Utf8ToAnsi("Версия драйвера: ") + untVInfo::GetFileVersionStr()});
  });
}

// ---- COM interfaces of the container side

HRESULT ToleMain::IsShowingProperties(BYTE* Value) {
  if (!Value) return E_POINTER;
  *Value = FShowingProperties ? 1 : 0;
  return S_OK;
}

HRESULT ToleMain::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_Zelvo;
  return S_OK;
}

TPersistAdapter* ToleMain::Persistence() {
  if (!FPersistence) {
    // The factory is copied into a local so that the test and the call use the same pointer, even
    // if another thread replaces it. Without a factory the adapter stays null and the next call
    // looks again.
    if (TPersistAdapterFactory factory = PersistAdapterFactory) FPersistence = factory();
  }
  return FPersistence.get();
}

// Guards the container's persistence calls. Failures are always returned as an HRESULT, whatever
// HandleExceptions says, and are not recorded in the result: a container must not take a failed
// load or save for a success. Without an adapter the answer is E_NOTIMPL.
template <class F>
HRESULT ToleMain::WithPersistence(F&& call) {
  try {
    TPersistAdapter* adapter = Persistence();
    return adapter ? call(*adapter) : E_NOTIMPL;
  } catch (...) {
    return TComObject::SafeCallException(std::current_exception());
  }
}

HRESULT ToleMain::IsDirty() {
  return WithPersistence([&](TPersistAdapter& adapter) { return adapter.IsDirty(); });
}

HRESULT ToleMain::InitNew() {
  return WithPersistence([&](TPersistAdapter& adapter) { return adapter.InitNew(); });
}

HRESULT ToleMain::Load(void* memory, ULONG size) {
  return WithPersistence(
      [&](TPersistAdapter& adapter) { return adapter.Load(Devices(), memory, size); });
}

HRESULT ToleMain::Save(void* memory, BOOL clearDirty, ULONG size) {
  return WithPersistence([&](TPersistAdapter& adapter) {
    return adapter.Save(Devices(), memory, clearDirty, size);
  });
}

HRESULT ToleMain::GetSizeMax(ULONG* size) {
  return WithPersistence(
      [&](TPersistAdapter& adapter) { return adapter.GetSizeMax(Devices(), size); });
}

HRESULT ToleMain::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The count stays 0 until the array exists, so a caller that sees a failure finds an empty list.
  pages->cElems = 0;
  // The caller owns the array and frees it with CoTaskMemFree, as ShowProperties does.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_ZelvoPropPage;
  pages->cElems = 1;
  return S_OK;
}

// ================================================================ ToleMainClient

template <class I>
HRESULT ToleMainClient<I>::SafeCallException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    HandleException(e);
    // The owner's setting decides for its sub-objects. A detached sub-object acts as if handling
    // were on: its call answers S_OK and the out value keeps what it was preset to.
    if (!FOwner || FOwner->HandleExceptions()) return S_OK;
  } catch (...) {
    // Not a failure the driver knows: never reported as success.
  }
  return TComObject::SafeCallException(error);
}

template <class I>
ToleMain& ToleMainClient<I>::GetOwner() const {
  // The owner is gone once the driver object has been destroyed while a client still held this
  // sub-object.
  if (!FOwner) throw Exception(Message(msgNoOwner));
  return *FOwner;
}

template <class I>
template <class T, class F>
HRESULT ToleMainClient<I>::GetValue(T* Value, F&& get) {
  return GuardedGet(*this, Value, std::forward<F>(get));
}

template <class I>
template <class F>
HRESULT ToleMainClient<I>::Run(LONG* Result, F&& run) {
  if (!Result) return E_POINTER;
  *Result = E_FAIL;
  return GuardedRun(*this, Result, std::forward<F>(run));
}

template <class I>
template <class T>
HRESULT ToleMainClient<I>::SetChecked(T& field, LONG Value, const char* name, LONG min,
                                      LONG max) {
  return this->SafeCall([&] {
    // A value equal to the stored one skips the range check, so a client can write back what it
    // read. If a Read left the port speed at 0, assigning 0 succeeds although the range starts at
    // 1; assigning 9 is refused.
    if (Value != static_cast<LONG>(field)) {
      ToleMain::CheckPropertyRange(Value, name, min, max);
      field = static_cast<T>(Value);
    }
    // Also reached when nothing changed, so an assignment that is accepted clears an earlier
    // error.
    ClearResult();
  });
}

template <class I, class TCommand>
ToleCommandClient<I, TCommand>::ToleCommandClient() = default;

// Defined in the file that includes the command classes, so the code that destroys FCommand sees
// their full definitions.
template <class I, class TCommand>
ToleCommandClient<I, TCommand>::~ToleCommandClient() = default;

// One command object serves both directions: Read fills in its request and the getters take the
// reply from it. It is created on demand, so a getter called before the first Read returns the
// command's initial values.
template <class I, class TCommand>
TCommand& ToleCommandClient<I, TCommand>::Command() {
  if (!FCommand) FCommand = std::make_unique<TCommand>();
  return *FCommand;
}

namespace {

// DATE of the ECR's raw bytes, its two-digit year counted from 2000. A date
// that does not exist (all zeros before the first read) raises EConvertError.
DATE EcrDate(BYTE day, BYTE month, BYTE year) { return EncodeDate(2000 + year, month, day); }

// Follows the same year rule as EcrDate: year 5 with day 1 and month 2 gives 1 February 2005. The
// milliseconds are 0.
DATE EcrDateTime(BYTE day, BYTE month, BYTE year, BYTE hour, BYTE minute, BYTE second) {
  return EncodeDateTime(2000 + year, month, day, hour, minute, second, 0);
}

}  // namespace

// ---------------------------------------------------------------- ToleECRState

HRESULT ToleECRState::Read(LONG* Result) {
  // Sends the request and leaves the reply in Command(), where the getters below find it. They do
  // no exchange of their own, so they show the state as of the last Read.
  return Run(Result, [&] { return Execute(Command()); });
}
HRESULT ToleECRState::get_Operator(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Operator); });
}
HRESULT ToleECRState::get_SoftwareVersion(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().SoftwareVersion); });
}
HRESULT ToleECRState::get_SoftwareBuild(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().SoftwareBuild); });
}
HRESULT ToleECRState::get_SoftwareDate(DATE* Value) {
  return GetValue(Value, [&] {
    const untCmd::TECRState& c = Command();
    // If the date does not exist, the exception passes through the guard and *Value keeps the 0
    // that GetValue put there.
    return EcrDate(c.SWDay, c.SWMonth, c.SWYear);
  });
}
HRESULT ToleECRState::get_DocNumber(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().DocNumber); });
}
HRESULT ToleECRState::get_Mode(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Mode); });
}
HRESULT ToleECRState::get_SubMode(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().SubMode); });
}
HRESULT ToleECRState::get_Port(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Port); });
}
HRESULT ToleECRState::get_ECRDate(DATE* Value) {
  return GetValue(Value, [&] {
    const untCmd::TECRState& c = Command();
    return EcrDateTime(c.ECRDay, c.ECRMonth, c.ECRYear, c.ECRHour, c.ECRMinute, c.ECRSecond);
  });
}
HRESULT ToleECRState::get_Flags(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Flags); });
}

// ---------------------------------------------------------------- ToleECRState2

HRESULT ToleECRState2::Read(LONG* Result) {
  // Fills this object's own command. A Read on ToleECRState does not refresh these values, nor the
  // reverse.
  return Run(Result, [&] { return Execute(Command()); });
}
HRESULT ToleECRState2::get_Operator(BYTE* Value) {
  return GetValue(Value, [&] { return Command().Operator; });
}
HRESULT ToleECRState2::get_SWVersion(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().SoftwareVersion); });
}
HRESULT ToleECRState2::get_SWBuild(BYTE* Value) {
  // Narrowed to a byte, so just the low eight bits of the build number remain; ToleECRState
  // returns it as a LONG.
  return GetValue(Value, [&] { return static_cast<BYTE>(Command().SoftwareBuild); });
}
HRESULT ToleECRState2::get_SWDay(BYTE* Value) {
  // The date and time parts are returned raw here, so an impossible date raises nothing, and the
  // year comes without its century.
  return GetValue(Value, [&] { return Command().SWDay; });
}
HRESULT ToleECRState2::get_SWMonth(BYTE* Value) {
  return GetValue(Value, [&] { return Command().SWMonth; });
}
HRESULT ToleECRState2::get_SWYear(BYTE* Value) {
  return GetValue(Value, [&] { return Command().SWYear; });
}
HRESULT ToleECRState2::get_DocID(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().DocNumber); });
}
HRESULT ToleECRState2::get_Mode(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Mode); });
}
HRESULT ToleECRState2::get_SubMode(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().SubMode); });
}
HRESULT ToleECRState2::get_Port(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Port); });
}
HRESULT ToleECRState2::get_ECRDay(BYTE* Value) {
  return GetValue(Value, [&] { return Command().ECRDay; });
}
HRESULT ToleECRState2::get_ECRMonth(BYTE* Value) {
  return GetValue(Value, [&] { return Command().ECRMonth; });
}
HRESULT ToleECRState2::get_ECRYear(BYTE* Value) {
  return GetValue(Value, [&] { return Command().ECRYear; });
}
HRESULT ToleECRState2::get_ECRHour(BYTE* Value) {
  return GetValue(Value, [&] { return Command().ECRHour; });
}
HRESULT ToleECRState2::get_ECRMinute(BYTE* Value) {
  return GetValue(Value, [&] { return Command().ECRMinute; });
}
HRESULT ToleECRState2::get_ECRSecond(BYTE* Value) {
  return GetValue(Value, [&] { return Command().ECRSecond; });
}
HRESULT ToleECRState2::get_Flags(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Flags); });
}

// ---------------------------------------------------------------- ToleDump

HRESULT ToleDump::Read(LONG DeviceID, LONG BlockID, LONG* Result) {
  return Run(Result, [&] {
    untCmd::TDump& command = Command();
    // Both numbers are narrowed to the width of the request without a range check: the device
    // number to 8 bits, the block number to 16, so block 65536 would ask for block 0.
    command.DeviceNumber = static_cast<BYTE>(DeviceID);
    command.BlockNumber = static_cast<WORD>(BlockID);
    return Execute(command);
  });
}
HRESULT ToleDump::get_BlockCount(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().BlockCount); });
}
HRESULT ToleDump::get_Data(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().BlockData); });
}
HRESULT ToleDump::GetDeviceName(LONG DeviceID, BSTR* Result) {
  return GetValue(Result, [&] {
    // Answered from the message table without contacting the device. Number 3 gives msgDump1 + 2,
    // which is msgDump3; 0 and 7 give the text for an unknown device.
    const bool known = DeviceID >= 1 && DeviceID <= 6;
    return AnsiToBStr(
        Message(known ? static_cast<TMessage>(msgDump1 + DeviceID - 1) : msgDumpUnknown));
  });
}

// ---------------------------------------------------------------- ToleBitName

HRESULT ToleBitName::Read(LONG BitID, LONG* Result) {
  return Run(Result, [&] {
    untCmd::TBitName& command = Command();
    // The number is cut to one byte before it is sent; the name that comes back is read through
    // get_Name.
    command.BitNumber = static_cast<BYTE>(BitID);
    return Execute(command);
  });
}
HRESULT ToleBitName::get_Name(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().Name); });
}

// ---------------------------------------------------------------- ToleFMState

HRESULT ToleFMState::Read(LONG* Result) {
  return Run(Result, [&] { return Execute(Command()); });
}
HRESULT ToleFMState::get_SoftwareVersion(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().SoftwareVersion); });
}
HRESULT ToleFMState::get_SoftwareBuild(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().SoftwareBuild); });
}
HRESULT ToleFMState::get_Serial(LONG* Value) {
  return GetValue(Value, [&] {
    // A LONG has no room for the upper half of the unsigned range, so serials above 2147483647
    // appear negative: 4294967295 becomes -1. A client recovers the number by reading the LONG as
    // unsigned.
    return static_cast<LONG>(static_cast<std::uint32_t>(Command().Serial));
  });
}
HRESULT ToleFMState::get_SerialValid(VARIANT_BOOL* Value) {
  // get_Serial does not look at this flag, so a client has to check it before using the number.
  return GetValue(Value, [&] { return ToVariantBool(Command().SerialValid); });
}
HRESULT ToleFMState::get_ShiftNumber(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().ShiftNumber); });
}
HRESULT ToleFMState::get_FreeRecords(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().FreeRecords); });
}
HRESULT ToleFMState::get_FiscCount(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().FiscCount); });
}
HRESULT ToleFMState::get_RestFiscCount(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().RestFiscCount); });
}
HRESULT ToleFMState::get_INN(BSTR* Value) {
  // Decimal text made from a number, so leading zeros are not shown. As with the serial, validity
  // is a separate property.
  return GetValue(Value, [&] { return AnsiToBStr(IntToStr(Command().INN)); });
}
HRESULT ToleFMState::get_INNValid(VARIANT_BOOL* Value) {
  return GetValue(Value, [&] { return ToVariantBool(Command().INNValid); });
}
HRESULT ToleFMState::get_ECLActCount(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().ECLActCount); });
}
HRESULT ToleFMState::get_ECLRestActCount(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().ECLRestActCount); });
}
HRESULT ToleFMState::get_ECLNumber(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(IntToStr(Command().ECLNumber)); });
}
HRESULT ToleFMState::get_ECLNumberValid(VARIANT_BOOL* Value) {
  return GetValue(Value, [&] { return ToVariantBool(Command().ECLNumberValid); });
}

// ---------------------------------------------------------------- ToleECRPort

HRESULT ToleECRPort::Read(LONG* Result) {
  return Run(Result, [&] {
    untCmd::TGetPort command;
    // The port to ask about is the one set through put_Port.
    command.Port = FPort;
    const LONG code = Execute(command);
    // Copied whatever the code is, so a client should check *Result before using the speed and
    // timeout.
    FBaudRate = command.BaudRate;
    FTimeOut = command.TimeOut;
    return code;
  });
}
HRESULT ToleECRPort::Write(LONG* Result) {
  return Run(Result, [&] {
    untCmd::TSetPort command;
    command.Port = FPort;
    // Sends the stored speed and timeout, whether they were set by the client or left by the last
    // Read. To change just one of them, Read first, assign it, then Write.
    command.BaudRate = FBaudRate;
    command.TimeOut = FTimeOut;
    return Execute(command);
  });
}
HRESULT ToleECRPort::get_Port(LONG* Value) {
  return GetValue(Value, [&] { return LONG(FPort); });
}
HRESULT ToleECRPort::put_Port(LONG Value) {
  return SetChecked(FPort, Value, Message(msgECRPortPort).c_str(), 0, 255);
}
HRESULT ToleECRPort::get_BaudRate(LONG* Value) {
  return GetValue(Value, [&] { return LONG(FBaudRate); });
}
HRESULT ToleECRPort::put_BaudRate(LONG Value) {
  // Takes a code from 1 to 8, not a speed in bits per second.
  return SetChecked(FBaudRate, Value, Message(msgECRPortBaudRate).c_str(), 1, 8);
}
HRESULT ToleECRPort::get_TimeOut(LONG* Value) {
  return GetValue(Value, [&] { return LONG(FTimeOut); });
}
HRESULT ToleECRPort::put_TimeOut(LONG Value) {
  return SetChecked(FTimeOut, Value, Message(msgECRPortTimeOut).c_str(), 0, 255);
}

// ---------------------------------------------------------------- registers

HRESULT ToleCashRegister::Read(LONG RegisterID, LONG* Result) {
  return Run(Result, [&] {
    untCmd::TCashRegister& command = Command();
    command.RegisterNumber = static_cast<WORD>(RegisterID);
    return Execute(command);
  });
}
// Hundredths to ten-thousandths; six bytes of hundredths always fit.
HRESULT ToleCashRegister::get_Value(CURRENCY* Value) {
  return GetValue(Value, [&] {
    return CurrencyOf(static_cast<LONGLONG>(Command().Value) * (CurrencyScale / 100));
  });
}

HRESULT ToleOptnRegister::Read(LONG RegisterID, LONG* Result) {
  return Run(Result, [&] {
    untCmd::TActionRegister& command = Command();
    command.RegisterNumber = static_cast<WORD>(RegisterID);
    return Execute(command);
  });
}
HRESULT ToleOptnRegister::get_Value(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Value); });
}

HRESULT ToleRestRegister::Read(LONG RegisterID, LONG* Result) {
  return Run(Result, [&] {
    // The command lives for this call alone, so the value is copied to FValue, which get_Value,
    // put_Value and Write share.
    untCmd::TGetRestRegister command;
    command.RegisterNumber = static_cast<WORD>(RegisterID);
    const LONG code = Execute(command);
    FValue = command.Value;
    return code;
  });
}
HRESULT ToleRestRegister::Write(LONG RegisterID, LONG* Result) {
  return Run(Result, [&] {
    untCmd::TSetRestRegister command;
    command.RegisterNumber = static_cast<WORD>(RegisterID);
    // Sends what put_Value or the last Read left in FValue; the register number comes with the
    // call and is not remembered.
    command.Value = FValue;
    return Execute(command);
  });
}
HRESULT ToleRestRegister::get_Value(DOUBLE* Value) {
  // The value is held in thousandths, so 1500 reads as 1.5.
  return GetValue(Value, [&] { return static_cast<DOUBLE>(FValue) / 1000.0; });
}
// Thousandths, rounded to nearest with halves to even (the default rounding
// mode); a value beyond 64 bits or not a number is refused.
HRESULT ToleRestRegister::put_Value(DOUBLE Value) {
  return SafeCall([&] {
    const double scaled = Value * 1000.0;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
    // The limits themselves are excluded, as 2^63 no longer fits 64 bits.
    if (!(scaled > -limit && scaled < limit)) throw Exception(Message(msgInvalidFloat));
    // An input of 0.0625 scales to 62.5 and is stored as 62, the even neighbour.
    FValue = std::llrint(scaled);
    ClearResult();
  });
}

// ---------------------------------------------------------------- ToleECRTable

HRESULT ToleECRTable::Read(LONG* Result) {
  return Run(Result, [&] {
    untCmd::TGetTable command;
    command.Table = FTable;
    command.Row = FRow;
    command.Field = FField;
    const LONG code = Execute(command);
    FValue = command.Value;
    // Remembering the type lets a later Write of the same field send it without the client setting
    // it.
    FFieldType = command.FieldType;
    return code;
  });
}
HRESULT ToleECRTable::Write(LONG* Result) {
  return Run(Result, [&] {
    untCmd::TSetTable command;
    command.Table = FTable;
    command.Row = FRow;
    command.Field = FField;
    // The type has to fit the field being written. After moving to another field, it is still the
    // old one until a Read or put_FieldType changes it.
    command.FieldType = FFieldType;
    command.Value = FValue;
    return Execute(command);
  });
}
HRESULT ToleECRTable::get_Table(LONG* Value) {
  return GetValue(Value, [&] { return LONG(FTable); });
}
HRESULT ToleECRTable::put_Table(LONG Value) {
  return SetChecked(FTable, Value, Message(msgTableTable).c_str(), 0, 255);
}
HRESULT ToleECRTable::get_Row(LONG* Value) {
  return GetValue(Value, [&] { return LONG(FRow); });
}
HRESULT ToleECRTable::put_Row(LONG Value) {
  // The row is the one coordinate with a 16-bit range; table and field stop at 255.
  return SetChecked(FRow, Value, Message(msgTableRow).c_str(), 0, 65535);
}
HRESULT ToleECRTable::get_Field(LONG* Value) {
  return GetValue(Value, [&] { return LONG(FField); });
}
HRESULT ToleECRTable::put_Field(LONG Value) {
  return SetChecked(FField, Value, Message(msgTableField).c_str(), 0, 255);
}
HRESULT ToleECRTable::get_FieldType(LONG* Value) {
  return GetValue(Value, [&] { return LONG(FFieldType); });
}
HRESULT ToleECRTable::put_FieldType(LONG Value) {
  return SetChecked(FFieldType, Value, Message(msgTableFieldType).c_str(), 0, 1);
}
HRESULT ToleECRTable::get_Value(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(FValue); });
}
HRESULT ToleECRTable::put_Value(BSTR Value) {
  return SafeCall([&] {
    // Stored as text without a check against the field type.
    FValue = BStrToAnsi(Value);
    ClearResult();
  });
}

// ---------------------------------------------------------------- table layouts

HRESULT ToleTableInfo::Read(LONG Table, LONG* Result) {
  return Run(Result, [&] {
    untCmd::TTableInfo& command = Command();
    // Kept to one byte. Table name, row count and field count all come from this one reply, so
    // they belong to the table read last.
    command.Table = static_cast<BYTE>(Table);
    return Execute(command);
  });
}
HRESULT ToleTableInfo::get_TableName(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().TableName); });
}
HRESULT ToleTableInfo::get_RowCount(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().RowCount); });
}
HRESULT ToleTableInfo::get_FieldCount(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().FieldCount); });
}

HRESULT ToleFieldInfo::Read(LONG Table, LONG Field, LONG* Result) {
  return Run(Result, [&] {
    untCmd::TFieldInfo& command = Command();
    // Table and field are passed with the call; the position set in ToleECRTable plays no part
    // here.
    command.Table = static_cast<BYTE>(Table);
    command.Field = static_cast<BYTE>(Field);
    return Execute(command);
  });
}
HRESULT ToleFieldInfo::get_Name(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().Name); });
}
HRESULT ToleFieldInfo::get_FieldType(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().FieldType); });
}
HRESULT ToleFieldInfo::get_Size(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Size); });
}
HRESULT ToleFieldInfo::get_MinValue(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().MinValue); });
}
HRESULT ToleFieldInfo::get_MaxValue(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().MaxValue); });
}

// ---------------------------------------------------------------- ToleDeviceInfo

HRESULT ToleDeviceInfo::Read(LONG* Result) {
  // Takes no arguments; the getters below return parts of the last reply and do not contact the
  // device.
  return Run(Result, [&] { return Execute(Command()); });
}
HRESULT ToleDeviceInfo::get_DeviceType(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().DeviceType); });
}
HRESULT ToleDeviceInfo::get_DeviceSubType(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().DeviceSubType); });
}
HRESULT ToleDeviceInfo::get_ProtocolVersion(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().ProtocolVersion); });
}
HRESULT ToleDeviceInfo::get_ProtocolSubVersion(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().ProtocolSubVersion); });
}
HRESULT ToleDeviceInfo::get_Model(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Model); });
}
HRESULT ToleDeviceInfo::get_Language(LONG* Value) {
  return GetValue(Value, [&] { return LONG(Command().Language); });
}
HRESULT ToleDeviceInfo::get_Name(BSTR* Value) {
  return GetValue(Value, [&] { return AnsiToBStr(Command().Name); });
}

namespace {

// Class Zelvo under the program identifier "Addin.Zelvo". The 1C add-in
// registers its own factory for the class after this one and then serves it.
const ZelvoDrv::TStartupStep DriverObjectStep(ZelvoDrv::ssDriverObject, [] {
  ThisComModule().SetServerName("Addin");
  // Registers the plain driver object, without the add-in interfaces of Tole1C.
  RegisterComFactory<ToleMain>(CLSID_Zelvo, "Zelvo");
});

}  // namespace

}  // namespace oleMain
