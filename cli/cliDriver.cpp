/*
 * Creates the driver object through COM and turns failing calls and non-zero result codes into
 * ECliError with UTF-8 text. CheckHr serves general COM calls and TZelvo::Check serves driver
 * members, where the driver's own code replaces the HRESULT if it belongs to the same failure.
 * Either has to run straight after the call it checks, before another call changes the thread's
 * error information. A TComInit must outlive the objects created on its thread.
 */
#include "cli/cliDriver.h"

#include "driver/commands/untError.h"
#include "driver/link/CUCommAccess.h"
#include "platform/CodePage.h"

namespace cliDriver {

namespace {

// The description the failing call left for this thread, 8-bit; empty when none.
std::string TakeErrorInfo() {
  TComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears it, so a second read finds
  // nothing and the text must be kept by whoever took it.
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
  TBStr description;
  info->GetDescription(description.Put());
  return description.ToAnsi();
}

std::string FailureText(HRESULT hr, const std::string& described) {
  return AnsiToUtf8(described.empty() ? SysErrorMessageOf(hr) : described);
}

#ifdef _WIN32
// The system's COM finds the driver by its registration, which regsvr32 writes.
const char* const RegisterHint = "register the driver with regsvr32 ZelvoDrv.dll";
#else
const char* const RegisterHint = "register the driver in this registry store with zelvo-regsvr lib/libZelvoDrv.so";
#endif

}  // namespace

ECliError::ECliError(long code, const std::string& utf8Description)
    : std::runtime_error("(" + std::to_string(code) + ") " + utf8Description), Code(code),
      Description(utf8Description) {}

// If CoInitialize fails, the constructor throws and the destructor does not run, so CoUninitialize
// stays paired with a success. S_FALSE, for a thread already initialized, counts as success.
TComInit::TComInit() { CheckHr(CoInitialize(nullptr)); }

TComInit::~TComInit() {
  CoFreeUnusedLibraries();
  CoUninitialize();
}

std::string Utf8Of(BSTR text) {
  return AnsiToUtf8(BStrToAnsi(text));
}

void* CreateObject(const std::string& progId, REFIID iid) {
  CLSID clsid{};
  const WideString name = AnsiToWide(progId);
  const HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid);
#ifndef _WIN32
  // The store's own failure, which it has reported on stderr.
  if (hr == REGDB_E_READREGDB)
    throw ECliError(hr, "the registry store cannot be read (" + AnsiToUtf8(SysErrorMessageOf(hr)) +
                            "); its reason is in the \"registry:\" line above");
#endif
  if (FAILED(hr))
    throw ECliError(hr, "class \"" + progId + "\" is not registered (" + AnsiToUtf8(SysErrorMessageOf(hr)) + "); " +
                            RegisterHint);
  void* object = nullptr;
  // The one reference gained here passes to the caller; CreateByProgId attaches it without adding
  // another.
  CheckHr(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object));
  return object;
}

void CheckHr(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  throw ECliError(hr, FailureText(hr, TakeErrorInfo()));
}

TZelvo::TZelvo() : FDriver(CreateByProgId<IZelvo>(DriverProgId)) {
  CheckHr(FDriver->put_HandleExceptions(VARIANT_FALSE));
}

void TZelvo::Check(HRESULT hr) const {
  if (SUCCEEDED(hr)) return;
  // Taken first, because the property reads below are calls too and could replace the error
  // information.
  const std::string described = TakeErrorInfo();
  // The driver records a failure before it fails the call; a stale code
  // from an earlier call carries another text.
  LONG code = 0;
  TBStr text;
  if (SUCCEEDED(FDriver->get_ResultCode(&code)) && SUCCEEDED(FDriver->get_ResultDescription(text.Put())) &&
      code != 0 && text.ToAnsi() == described)
    throw ECliError(code, Describe(code, described));
  throw ECliError(hr, FailureText(hr, described));
}

void TZelvo::CheckResult(long code) const {
  if (code == 0) return;
  TBStr text;
  // If the description cannot be read, the text stays empty and the code is still raised.
  FDriver->get_ResultDescription(text.Put());
  throw ECliError(code, Describe(code, text.ToAnsi()));
}

std::string TZelvo::Describe(long code, const std::string& description) const {
  LONG port = 0;
  if (code != untError::errPortUnavailable || FAILED(FDriver->get_PortNumber(&port))) return AnsiToUtf8(description);
  return AnsiToUtf8(CUCommAccess::WithPortAccessHint(description, port));
}

void TZelvo::Select(const TSelection& selection) {
  IZelvo* d = FDriver.Get();
  // The device goes first, because the settings after it apply to whichever device is current.
  if (selection.Device) Check(d->put_CurrentDeviceNumber(*selection.Device));
  if (selection.Port) Check(d->put_PortNumber(*selection.Port));
  if (selection.Baud) Check(d->put_BaudRate(*selection.Baud));
  if (selection.Address) Check(d->put_ECRAddress(*selection.Address));
  if (selection.Fuel) Check(d->put_Fuel(*selection.Fuel ? VARIANT_TRUE : VARIANT_FALSE));
}

void TZelvo::Enable() { Check(FDriver->put_DeviceEnabled(VARIANT_TRUE)); }

}  // namespace cliDriver
