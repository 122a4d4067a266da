#pragma once
// The driver object ToleMain (class Zelvo, interface IZelvo) and its query
// sub-objects. Every member that talks to the ECR runs one command through
// the link driver and leaves the outcome in ResultCode/ResultDescription; the
// sub-objects run theirs through the driver object they are attached to.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/Com.h"

namespace untCmd {
class TECRCommand;
class TECRState;
class TDump;
class TBitName;
class TFMState;
class TCashRegister;
class TActionRegister;
class TTableInfo;
class TFieldInfo;
class TDeviceInfo;
}  // namespace untCmd
namespace untDevice {
class TDrvDevices;
class TDrvDevice;
}  // namespace untDevice
namespace untDriver {
class TCustomDriver;
class TDriver;
}  // namespace untDriver

namespace oleMain {

// ---------------------------------------------------------------- persistence
//
// The driver object's IPersistMemory (all but GetClassID) works on the stored
// image of its link driver's device list. The persistence unit implements the
// image and installs its factory at the server's start-up; until one is
// installed every member answers E_NOTIMPL.
class TPersistAdapter {
public:
  virtual ~TPersistAdapter() = default;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew() = 0;
  // Replaces devices (and the registry store) with the image in memory.
  virtual HRESULT Load(untDevice::TDrvDevices& devices, const void* memory, ULONG size) = 0;
  // The first size bytes of the image of devices.
  virtual HRESULT Save(untDevice::TDrvDevices& devices, void* memory, BOOL clearDirty,
                       ULONG size) = 0;
  virtual HRESULT GetSizeMax(untDevice::TDrvDevices& devices, ULONG* size) = 0;
};
using TPersistAdapterFactory = std::unique_ptr<TPersistAdapter> (*)();
// One adapter is made per driver object, on its first IPersistMemory call.
void SetPersistAdapterFactory(TPersistAdapterFactory factory);

// ---------------------------------------------------------------- driver object

// ResultCode, ResultDescription and Data. Without order between threads, but
// a client's event handler may record a result on the port's event thread
// while its other thread records one: each record and read is whole, and
// the last record wins.
class TResultFields {
public:
  void Record(LONG code, std::string description);
  void SetData(std::string data);
  LONG Code() const;
  std::string Description() const;
  std::string Data() const;

private:
  mutable std::mutex FLock;
  LONG FCode = 0;
  std::string FDescription;
  std::string FData;
};

class ToleMain
    : public TAutoObject<ZelvoDrv_TLB::IZelvo, ZelvoDrv_TLB::IPropertyPageHost, IPersistMemory,
                         ISpecifyPropertyPages, IConnectionPointContainer> {
public:
  ToleMain();
  ~ToleMain() override;

  // The post-construction initialisation; a derived object calls it first.
  void Initialize() override;
  // The exception policy: an Exception is recorded in ResultCode and
  // ResultDescription; then S_OK when HandleExceptions is set, else the
  // standard conversion. Anything else always gets the standard conversion.
  HRESULT SafeCallException(std::exception_ptr error) override;

  // ---- for the sub-objects and the add-in object
  // Runs command through the link driver; the new ResultCode (the ECR's
  // result byte, or the code of the failure).
  LONG ExecuteCommand(untCmd::TECRCommand& command);
  // ResultCode 0, "Ошибок нет".
  void SetSuccess();
  // Records e: an ECustomError's code, E_FAIL for any other; returns the code.
  LONG HandleException(const Exception& e);
  bool HandleExceptions() const { return FHandleExceptions; }
  LONG ResultCode() const { return FResult.Code(); }
  std::string ResultDescription() const { return FResult.Description(); }

  // Raise a plain Exception with the range message when value is outside
  // min..max.
  static void CheckPropertyRange(LONG value, const std::string& name, LONG min, LONG max);
  static void CheckParameterRange(LONG value, const std::string& name, LONG min, LONG max);

  // ---- IZelvo
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ResultDescription(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRState(ZelvoDrv_TLB::IECRState** Value) override;
  HRESULT STDMETHODCALLTYPE get_Dump(ZelvoDrv_TLB::IDump** Value) override;
  HRESULT STDMETHODCALLTYPE get_BitName(ZelvoDrv_TLB::IBitName** Value) override;
  HRESULT STDMETHODCALLTYPE get_FMState(ZelvoDrv_TLB::IFMState** Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRPort(ZelvoDrv_TLB::IECRPort** Value) override;
  HRESULT STDMETHODCALLTYPE get_CashRegister(ZelvoDrv_TLB::ICashRegister** Value) override;
  HRESULT STDMETHODCALLTYPE get_OptnRegister(ZelvoDrv_TLB::IOptnRegister** Value) override;
  HRESULT STDMETHODCALLTYPE get_RestRegister(ZelvoDrv_TLB::IRestRegister** Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRTable(ZelvoDrv_TLB::IECRTable** Value) override;
  HRESULT STDMETHODCALLTYPE get_TableStructure(ZelvoDrv_TLB::ITableStructure** Value) override;
  HRESULT STDMETHODCALLTYPE get_FieldStructure(ZelvoDrv_TLB::IFieldStructure** Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceInfo(ZelvoDrv_TLB::IDeviceInfo** Value) override;
  HRESULT STDMETHODCALLTYPE Beep(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE SetPoint(LONG Position, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE SetTime(DATE Value, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE SetDate(DATE Value, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE InitTables(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_PortNumber(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_PortNumber(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_BaudRate(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_BaudRate(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceEnabled(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_DeviceEnabled(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRAddress(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_ECRAddress(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_Data(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE BaudRateToStr(LONG Val, BSTR* Result) override;
  HRESULT STDMETHODCALLTYPE get_RepeatCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_RepeatCount(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_HandleExceptions(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_HandleExceptions(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE Search(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Fuel(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_Fuel(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentDeviceIndex(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_CurrentDeviceIndex(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentDeviceNumber(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_CurrentDeviceNumber(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_CurrentDeviceName(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_CurrentDeviceName(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_LockDevices(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_LockDevices(VARIANT_BOOL Value) override;
  // The property frame comes with the dialogs: until then nothing is shown.
  HRESULT STDMETHODCALLTYPE ShowProperties(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE AddDevice(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE DeleteDevice(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_ECRState2(ZelvoDrv_TLB::IECRState2** Value) override;
  // The About box comes with the dialogs: until then nothing is shown.
  HRESULT STDMETHODCALLTYPE AboutBox() override;

  // ---- IPropertyPageHost
  HRESULT STDMETHODCALLTYPE IsShowingProperties(BYTE* Value) override;
  // ---- IPersistMemory
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(void* memory, ULONG size) override;
  HRESULT STDMETHODCALLTYPE Save(void* memory, BOOL clearDirty, ULONG size) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULONG* size) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;
  // ---- ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
  // ---- IConnectionPointContainer
  ZELVO_CONNECTION_POINT_CONTAINER(FConnectionPoints)

protected:
  // The link driver, created on first use with its search replies bound to
  // DoDeviceFound.
  untDriver::TDriver& Driver();
  untDevice::TDrvDevices& Devices();
  untDevice::TDrvDevice& CurrentDevice();
  // A search reply from address: reported to the connected ISearchEvent sink
  // with the current device's port, baud code and Fuel flag. Runs on the
  // port's event thread; a failure raises (the link driver absorbs it).
  virtual void DoDeviceFound(BYTE address);
  // Search replies detached and the port closed: afterwards the event thread
  // has stopped and nothing of this object runs on it. The most derived
  // destructor calls it first, while the whole object is still there to
  // receive a reply (the event thread makes virtual calls into it).
  void StopEvents();
  // A client may drop its last reference inside its DeviceFound handler, on
  // the port's event thread, which the destructor must wait for.
  bool MustDestroyElsewhere() const override;

  // Set while ShowProperties has the property frame open.
  bool FShowingProperties = false;

private:
  // The sub-object slots, one per query property.
  enum TSubObject {
    soDump, soBitName, soECRPort, soFMState, soECRState, soECRTable, soECRState2,
    soFieldStructure, soTableStructure, soDeviceInfo, soCashRegister, soOptnRegister,
    soRestRegister, SubObjectCount
  };
  // The sub-object of slot, created and attached on first access.
  template <class TObject, class I>
  HRESULT GetSubObject(TSubObject slot, I** Value);
  TPersistAdapter* Persistence();
  // The persistence call, E_NOTIMPL without an adapter.
  template <class F>
  HRESULT WithPersistence(F&& call);

  std::unique_ptr<untDriver::TDriver> FDriver;
  std::unique_ptr<TPersistAdapter> FPersistence;
  std::unique_ptr<TConnectionPoints> FConnectionPoints;
  TConnectionPoint* FSearchPoint = nullptr;
  std::array<TComPtr<IDispatch>, SubObjectCount> FSubObjects;
  bool FLockDevices = false;
  TResultFields FResult;
  // Read by a failing member called from an event handler as well.
  std::atomic<bool> FHandleExceptions{true};
};

// ---------------------------------------------------------------- sub-objects

// Base of the query sub-objects: an automation object of one interface of
// the type library, attached to the driver object that owns it.
template <class I>
class ToleMainClient : public TAutoObject<I, ZelvoDrv_TLB::IOwnerLink> {
public:
  HRESULT STDMETHODCALLTYPE SetOwner(ToleMain* Owner) override {
    FOwner = Owner;
    return S_OK;
  }
  // Recorded on the owner; S_OK when detached or the owner handles
  // exceptions, the standard conversion otherwise.
  HRESULT SafeCallException(std::exception_ptr error) override;

protected:
  // The owner; raises "Внутренняя ошибка. FOwner = nil!" when detached.
  ToleMain& GetOwner() const;
  LONG Execute(untCmd::TECRCommand& command) { return GetOwner().ExecuteCommand(command); }
  // Resets the owner's result; nothing when detached.
  void ClearResult() {
    if (FOwner) FOwner->SetSuccess();
  }
  // The owner's HandleException; E_FAIL when detached.
  LONG HandleException(const Exception& e) { return FOwner ? FOwner->HandleException(e) : E_FAIL; }

  // A getter: *Value = get(), guarded.
  template <class T, class F>
  HRESULT GetValue(T* Value, F&& get);
  // A command member: *Result = run(), guarded. A run that fails before its
  // exchange (a detached object) leaves E_FAIL there.
  template <class F>
  HRESULT Run(LONG* Result, F&& run);
  // The setter of a checked byte or word property: range-checked unless
  // unchanged, then stored and the result reset.
  template <class T>
  HRESULT SetChecked(T& field, LONG Value, const char* name, LONG min, LONG max);

private:
  ToleMain* FOwner = nullptr;
};

// A sub-object with one command object of its own, made on first use and
// kept: its decoded fields are the sub-object's state.
template <class I, class TCommand>
class ToleCommandClient : public ToleMainClient<I> {
public:
  ToleCommandClient();
  ~ToleCommandClient() override;

protected:
  TCommand& Command();

private:
  std::unique_ptr<TCommand> FCommand;
};

class ToleECRState : public ToleCommandClient<ZelvoDrv_TLB::IECRState, untCmd::TECRState> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Operator(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_SoftwareVersion(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_SoftwareBuild(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_SoftwareDate(DATE* Value) override;
  HRESULT STDMETHODCALLTYPE get_DocNumber(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Mode(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_SubMode(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Port(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRDate(DATE* Value) override;
  HRESULT STDMETHODCALLTYPE get_Flags(LONG* Value) override;
};

class ToleECRState2 : public ToleCommandClient<ZelvoDrv_TLB::IECRState2, untCmd::TECRState> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Operator(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_SWVersion(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_SWBuild(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_SWDay(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_SWMonth(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_SWYear(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_DocID(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Mode(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_SubMode(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Port(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRDay(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRMonth(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRYear(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRHour(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRMinute(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECRSecond(BYTE* Value) override;
  HRESULT STDMETHODCALLTYPE get_Flags(LONG* Value) override;
};

class ToleDump : public ToleCommandClient<ZelvoDrv_TLB::IDump, untCmd::TDump> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG DeviceID, LONG BlockID, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_BlockCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Data(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE GetDeviceName(LONG DeviceID, BSTR* Result) override;
};

class ToleBitName : public ToleCommandClient<ZelvoDrv_TLB::IBitName, untCmd::TBitName> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG BitID, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* Value) override;
};

class ToleFMState : public ToleCommandClient<ZelvoDrv_TLB::IFMState, untCmd::TFMState> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_SoftwareVersion(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_SoftwareBuild(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Serial(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_SerialValid(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_ShiftNumber(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_FreeRecords(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_FiscCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_RestFiscCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_INN(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_INNValid(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECLActCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECLRestActCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECLNumber(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_ECLNumberValid(VARIANT_BOOL* Value) override;
};

// The ECR's own serial port; its fields are kept here, the commands are made
// for each call.
class ToleECRPort : public ToleMainClient<ZelvoDrv_TLB::IECRPort> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE Write(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Port(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_Port(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_BaudRate(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_BaudRate(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_TimeOut(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_TimeOut(LONG Value) override;

private:
  BYTE FPort = 0;
  BYTE FTimeOut = 0;
  BYTE FBaudRate = 0;
};

class ToleCashRegister
    : public ToleCommandClient<ZelvoDrv_TLB::ICashRegister, untCmd::TCashRegister> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG RegisterID, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Value(CURRENCY* Value) override;
};

class ToleOptnRegister
    : public ToleCommandClient<ZelvoDrv_TLB::IOptnRegister, untCmd::TActionRegister> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG RegisterID, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Value(LONG* Value) override;
};

// A stock register in thousandths; the commands are made for each call.
class ToleRestRegister : public ToleMainClient<ZelvoDrv_TLB::IRestRegister> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG RegisterID, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE Write(LONG RegisterID, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Value(DOUBLE* Value) override;
  HRESULT STDMETHODCALLTYPE put_Value(DOUBLE Value) override;

private:
  std::int64_t FValue = 0;
};

// One field of one row of an ECR table; the commands are made for each call.
class ToleECRTable : public ToleMainClient<ZelvoDrv_TLB::IECRTable> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE Write(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Table(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_Table(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_Row(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_Row(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_Field(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_Field(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_FieldType(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_FieldType(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_Value(BSTR Value) override;

private:
  BYTE FTable = 0;
  WORD FRow = 0;
  BYTE FField = 0;
  BYTE FFieldType = 0;
  std::string FValue;
};

class ToleTableInfo
    : public ToleCommandClient<ZelvoDrv_TLB::ITableStructure, untCmd::TTableInfo> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG Table, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_TableName(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_RowCount(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_FieldCount(LONG* Value) override;
};

class ToleFieldInfo
    : public ToleCommandClient<ZelvoDrv_TLB::IFieldStructure, untCmd::TFieldInfo> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG Table, LONG Field, LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_FieldType(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Size(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_MinValue(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_MaxValue(LONG* Value) override;
};

class ToleDeviceInfo
    : public ToleCommandClient<ZelvoDrv_TLB::IDeviceInfo, untCmd::TDeviceInfo> {
public:
  HRESULT STDMETHODCALLTYPE Read(LONG* Result) override;
  HRESULT STDMETHODCALLTYPE get_DeviceType(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceSubType(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ProtocolVersion(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ProtocolSubVersion(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Model(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* Value) override;
};

}  // namespace oleMain
