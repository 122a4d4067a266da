#pragma once
// The dialogs' access to the driver object: a thin wrapper over its public
// automation interface IZelvo, as any outside client has it. Every failing
// call and every non-zero result code becomes an exception, the multi-step
// sequences the dialogs need are one call each, and the search's event sink
// is connected here.
//
// The wrapper has no lock: the search and the table jobs call it from their
// worker threads while the dialog that started them waits.
#include <functional>
#include <string>
#include <vector>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "driver/search/untECRs.h"

namespace untTables {
struct TTableRec;
struct TFieldRec;
class TField;
}  // namespace untTables

namespace Search {
class TSearchEvent;
}

namespace untDrvX {

// The ECR state as the dialogs keep it, each field the IECRState2 property of
// the same name.
struct TStateRec {
  BYTE Operator = 0;
  WORD SWBuild = 0;  // the low byte of the build: all IECRState2 gives
  std::string SWVersion;  // 8-bit
  BYTE SWDay = 0, SWMonth = 0, SWYear = 0;
  WORD DocID = 0;
  WORD Flags = 0;
  BYTE Mode = 0, SubMode = 0, Port = 0;
  BYTE ECRDay = 0, ECRMonth = 0, ECRYear = 0;
  BYTE ECRHour = 0, ECRMinute = 0, ECRSecond = 0;
};

using TDeviceFoundEvent = std::function<void(const untECRs::TECRRec& data)>;

// Failures: a failing HRESULT raises the platform's EOleSysError (an
// EOleException with the driver's error information when it left some);
// Check raises untError::ECustomError with the code and the driver's
// ResultDescription.
class TDriver {
public:
  explicit TDriver(TComPtr<ZelvoDrv_TLB::IZelvo> driver);
  ~TDriver();  // disconnects the search sink
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  ZelvoDrv_TLB::IZelvo* Intf() const { return FDriver.Get(); }

  // Nothing for 0; otherwise ECustomError(code, ResultDescription).
  void Check(LONG code) const;

  // ---- one IZelvo member each
  LONG ResultCode() const;
  std::string ResultDescription() const;
  int PortNumber() const;
  void SetPortNumber(int value);
  int BaudRate() const;
  void SetBaudRate(int value);
  int ECRAddress() const;
  void SetECRAddress(int value);
  bool Fuel() const;
  void SetFuel(bool value);
  std::string CurrentDeviceName() const;
  void SetCurrentDeviceName(const std::string& value);
  int CurrentDeviceIndex() const;
  void SetCurrentDeviceIndex(int value);    // then Check(ResultCode)
  int CurrentDeviceNumber() const;
  void SetCurrentDeviceNumber(int value);   // then Check(ResultCode)
  int DeviceCount() const;
  bool LockDevices() const;
  void SetRepeatCount(int value);
  void SetDeviceEnabled(bool value);
  void SetHandleExceptions(bool value);
  TComPtr<ZelvoDrv_TLB::IDeviceInfo> DeviceInfo() const;
  // These four Check their result.
  void Beep();
  void Search();
  void AddDevice();
  void DeleteDevice();
  void AboutBox();

  // ---- composite operations
  // Keeps the ports the driver can open, walking from the last to the first;
  // the driver is left at the last port tried. "Нет доступных портов для
  // поиска." when none is left.
  void CheckPorts(std::vector<int>& ports);
  // Fills Name, RowCount, FieldCount of table data.Number; false when the
  // ECR has no such table (the end of its list).
  bool ReadTableInfo(untTables::TTableRec& data);
  // Fills Name, Size, MinValue, MaxValue, Type of field data.Number of
  // table data.Table.
  void ReadFieldInfo(untTables::TFieldRec& data);
  // Reads the field's value from the ECR into it, through its validating
  // setter (which may refuse it).
  void ReadFieldValue(untTables::TField& field);
  void WriteFieldValue(const untTables::TField& field);
  void ReadECRState(TStateRec& data);
  // Reads the ECR's state: untTables::CacheKey of its software version and
  // its whole build number (IECRState2 gives only the build's low byte).
  std::string ReadTableCacheKey();
  std::string ReadDeviceName();
  int ReadSerialNumber();
  // The lowest byte of value is the ECR's port, the second the byte
  // time-out, the third the baud-rate code.
  void WriteECRPort(int value);

  // Connects a new search sink that fires OnDeviceFound; the connection
  // point holds the only reference to it. "Невозможно подключиться к
  // событийному интерфейсу" when the driver object refuses it.
  void ConnectSearchEvent();
  void DisconnectSearchEvent();

  // Called on the thread on which the driver object calls the sink (the
  // port's event thread). Set it before ConnectSearchEvent.
  TDeviceFoundEvent OnDeviceFound;

private:
  TComPtr<ZelvoDrv_TLB::IZelvo> FDriver;
  DWORD FSearchCookie = 0;
  // Held by the connection point while connected.
  Search::TSearchEvent* FSearchSink = nullptr;
};

}  // namespace untDrvX
