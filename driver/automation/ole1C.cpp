#include "driver/automation/ole1C.h"

#include "driver/automation/ZelvoDrv.h"

namespace ole1C {

using namespace ZelvoDrv_TLB;
using AddinTyp::TAddinMethods;
using AddinTyp::TAddinProps;

namespace {

// The text handed to the host by RegisterExtensionAs.
const char* const ExtensionName = "Zelvo88";
// Kept as text because GetInfo writes it as a string, not as a number.
const char* const AddinVersion = "1000";

// The methods by their number.
enum { amAddDevice = 0, amDeleteDevice = 1, amShowProperties = 2 };

// Shared by FindProp and FindMethod. A negative index from Find means that the name is unknown;
// *number is then left as the caller had it.
template <class TList>
HRESULT FindIn(const TList& list, BSTR name, LONG* number) {
  if (!number) return S_FALSE;
  const LONG found = list.Find(BStrToAnsi(name));
  if (found < 0) return S_FALSE;
  *number = found;
  return S_OK;
}

// Shared by GetPropName and GetMethodName. The name is nulled before the lookup, so a caller that
// frees it after S_FALSE frees nothing; on success the new string belongs to the caller.
template <class TList>
HRESULT NameIn(const TList& list, LONG number, LONG alias, BSTR* name) {
  if (!name) return S_FALSE;
  *name = nullptr;
  const auto* item = list.Item(number);
  if (!item) return S_FALSE;
  *name = AnsiToBStr(item->Name(alias));
  return S_OK;
}

// A flag of an entry: 0 first, S_FALSE outside the list.
template <class TList, class F>
HRESULT FlagIn(const TList& list, LONG number, BOOL* flag, F&& of) {
  if (!flag) return S_FALSE;
  *flag = 0;
  const auto* item = list.Item(number);
  if (!item) return S_FALSE;
  *flag = of(item->Rec()) ? 1 : 0;
  return S_OK;
}

// The Store overloads set the type tag together with the matching union member. GetValue picks one
// by the getter's value type, so a getter of another type needs an overload of its own. The old
// content is overwritten without being freed, so value must be empty on entry.
void Store(VARIANT& value, LONG v) {
  value.vt = VT_I4;
  value.lVal = v;
}
// Takes over the string: the variant now owns it, and clearing the variant frees it.
void Store(VARIANT& value, BSTR v) {
  value.vt = VT_BSTR;
  value.bstrVal = v;
}
void Store(VARIANT& value, VARIANT_BOOL v) {
  value.vt = VT_BOOL;
  value.boolVal = v;
}

// A property of the driver object through its early-bound getter.
template <class T>
HRESULT GetValue(IZelvo& drv, HRESULT (STDMETHODCALLTYPE IZelvo::*getter)(T*), VARIANT& value) {
  T v{};
  const HRESULT hr = (drv.*getter)(&v);
  // After a failure the variant stays as GetPropVal cleared it, that is, empty.
  if (SUCCEEDED(hr)) Store(value, v);
  return hr;
}

// The host's value as type vt, converted straight from the host's variant:
// whatever it holds (an array, a string) stays the host's and is not copied.
// A value that does not convert raises with the conversion's code.
TOleVariant ValueAs(const VARIANT& value, VARTYPE vt) {
  TOleVariant result;
  const HRESULT hr = VariantChangeType(&result, const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, vt);
  if (FAILED(hr)) throw EOleSysError(SysErrorMessageOf(hr), hr);
  return result;
}

LONG IntegerOf(const VARIANT& value) { return ValueAs(value, VT_I4).lVal; }

// Reduces whatever converts to a nonzero boolean to exactly VARIANT_TRUE (-1).
VARIANT_BOOL BooleanOf(const VARIANT& value) {
  return ValueAs(value, VT_BOOL).boolVal ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

// The event thread calls into the driver object through its virtual
// members; it must have stopped before the object starts to come apart.
Tole1C::~Tole1C() { StopEvents(); }

const TAddinProps& Tole1C::Props() {
  // Built on the first request and kept as long as the object lives, so the entry pointers taken
  // from it stay usable during a call.
  if (!FProps) FProps = std::make_unique<TAddinProps>(AddinTyp::AddinPropTable());
  return *FProps;
}

const TAddinMethods& Tole1C::Methods() {
  if (!FMethods) FMethods = std::make_unique<TAddinMethods>(AddinTyp::AddinMethodTable());
  return *FMethods;
}

template <class F>
HRESULT Tole1C::CallMember(F&& call) {
  try {
    // OleCheck raises on a failed HRESULT, so returned and thrown failures reach the same
    // handlers. A member whose own guard has already recorded the error and answered S_OK, as it
    // does with HandleExceptions on, passes here as a success.
    OleCheck(call());
    return S_OK;
  } catch (const Exception& e) {
    HandleException(e);
  } catch (...) {
    HandleException(Exception(ExceptionMessage(std::current_exception())));
  }
  return S_FALSE;
}

HRESULT Tole1C::ReadMember(LONG id, VARIANT& value) {
  // The getter pointers are members of IZelvo, so the call has to go through that base.
  IZelvo& drv = *this;
  switch (id) {
    case IZelvo::DispId_ResultCode: return GetValue(drv, &IZelvo::get_ResultCode, value);
    case IZelvo::DispId_ResultDescription:
      return GetValue(drv, &IZelvo::get_ResultDescription, value);
    case IZelvo::DispId_CurrentDeviceName:
      return GetValue(drv, &IZelvo::get_CurrentDeviceName, value);
    case IZelvo::DispId_CurrentDeviceNumber:
      return GetValue(drv, &IZelvo::get_CurrentDeviceNumber, value);
    case IZelvo::DispId_CurrentDeviceIndex:
      return GetValue(drv, &IZelvo::get_CurrentDeviceIndex, value);
    case IZelvo::DispId_DeviceCount: return GetValue(drv, &IZelvo::get_DeviceCount, value);
    case IZelvo::DispId_PortNumber: return GetValue(drv, &IZelvo::get_PortNumber, value);
    case IZelvo::DispId_BaudRate: return GetValue(drv, &IZelvo::get_BaudRate, value);
    case IZelvo::DispId_DeviceEnabled: return GetValue(drv, &IZelvo::get_DeviceEnabled, value);
    case IZelvo::DispId_LockDevices: return GetValue(drv, &IZelvo::get_LockDevices, value);
    case IZelvo::DispId_Version: return GetValue(drv, &IZelvo::get_Version, value);
    case IZelvo::DispId_ECRAddress: return GetValue(drv, &IZelvo::get_ECRAddress, value);
    case IZelvo::DispId_HandleExceptions:
      return GetValue(drv, &IZelvo::get_HandleExceptions, value);
    // A failure code, which CallMember records and turns into S_FALSE.
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT Tole1C::WriteMember(LONG id, const VARIANT& value) {
  switch (id) {
    case IZelvo::DispId_CurrentDeviceName:
      // The converted variant is a temporary that lives until the end of the full expression, so
      // its string is still valid while the setter runs. A conversion that raises does so before
      // the setter is entered and is caught by CallMember.
      return put_CurrentDeviceName(ValueAs(value, VT_BSTR).bstrVal);
    case IZelvo::DispId_CurrentDeviceNumber: return put_CurrentDeviceNumber(IntegerOf(value));
    case IZelvo::DispId_CurrentDeviceIndex: return put_CurrentDeviceIndex(IntegerOf(value));
    case IZelvo::DispId_PortNumber: return put_PortNumber(IntegerOf(value));
    case IZelvo::DispId_BaudRate: return put_BaudRate(IntegerOf(value));
    case IZelvo::DispId_DeviceEnabled: return put_DeviceEnabled(BooleanOf(value));
    case IZelvo::DispId_LockDevices: return put_LockDevices(BooleanOf(value));
    case IZelvo::DispId_ECRAddress: return put_ECRAddress(IntegerOf(value));
    case IZelvo::DispId_HandleExceptions: return put_HandleExceptions(BooleanOf(value));
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// ---------------------------------------------------------------- IInitDone

HRESULT Tole1C::Init(IDispatch*) { return S_OK; }

HRESULT Tole1C::Done() { return S_OK; }

HRESULT Tole1C::GetInfo(SAFEARRAY** info) {
  if (!info || !*info) return S_FALSE;
  // The host's array, typed by its own descriptor: the text goes in as a
  // variant or as a string, whichever its elements are.
  VARTYPE vt = VT_EMPTY;
  if (SafeArrayGetDim(*info) != 1 || FAILED(SafeArrayGetVartype(*info, &vt))) return S_FALSE;
  const TOleVariant version{std::string(AddinVersion)};
  const void* element = vt == VT_VARIANT ? static_cast<const void*>(&version)
                        : vt == VT_BSTR  ? static_cast<const void*>(version.bstrVal)
                                         : nullptr;
  const LONG index = 0;
  if (!element) return S_FALSE;
  // The system's declaration takes neither as const.
  return SUCCEEDED(SafeArrayPutElement(*info, const_cast<LONG*>(&index), const_cast<void*>(element)))
             ? S_OK
             : S_FALSE;
}

// ---------------------------------------------------------------- ILanguageExtender

HRESULT Tole1C::RegisterExtensionAs(BSTR* extensionName) {
  if (!extensionName) return S_FALSE;
  *extensionName = AnsiToBStr(ExtensionName);
  return S_OK;
}

HRESULT Tole1C::GetNProps(LONG* count) {
  if (!count) return S_FALSE;
  *count = Props().Count();
  return S_OK;
}

HRESULT Tole1C::FindProp(BSTR name, LONG* number) { return FindIn(Props(), name, number); }

HRESULT Tole1C::GetPropName(LONG number, LONG alias, BSTR* name) {
  return NameIn(Props(), number, alias, name);
}

HRESULT Tole1C::GetPropVal(LONG number, VARIANT* value) {
  if (!value) return S_FALSE;
  // Cleared before the lookup, so an unknown number gives an empty value. The host must pass an
  // initialised variant, since clearing frees what it holds.
  VariantClear(value);
  const AddinTyp::TAddinProp* prop = Props().Item(number);
  if (!prop) return S_FALSE;
  return CallMember([&] { return ReadMember(prop->Rec().Id, *value); });
}

HRESULT Tole1C::SetPropVal(LONG number, VARIANT* value) {
  const AddinTyp::TAddinProp* prop = Props().Item(number);
  // A property marked read-only in the table is refused here, without a recorded error.
  if (!value || !prop || !prop->Rec().Writable) return S_FALSE;
  return CallMember([&] { return WriteMember(prop->Rec().Id, *value); });
}

HRESULT Tole1C::IsPropReadable(LONG number, BOOL* flag) {
  return FlagIn(Props(), number, flag, [](const AddinTyp::TAddinPropRec& r) { return r.Readable; });
}

HRESULT Tole1C::IsPropWritable(LONG number, BOOL* flag) {
  return FlagIn(Props(), number, flag, [](const AddinTyp::TAddinPropRec& r) { return r.Writable; });
}

HRESULT Tole1C::GetNMethods(LONG* count) {
  if (!count) return S_FALSE;
  *count = Methods().Count();
  return S_OK;
}

HRESULT Tole1C::FindMethod(BSTR name, LONG* number) { return FindIn(Methods(), name, number); }

HRESULT Tole1C::GetMethodName(LONG number, LONG alias, BSTR* name) {
  return NameIn(Methods(), number, alias, name);
}

HRESULT Tole1C::GetNParams(LONG number, LONG* count) {
  if (!count) return S_FALSE;
  *count = 0;
  const AddinTyp::TAddinMethod* method = Methods().Item(number);
  if (!method) return S_FALSE;
  *count = method->Rec().ParamCount;
  return S_OK;
}

HRESULT Tole1C::GetParamDefValue(LONG, LONG, VARIANT* value) {
  // No parameter has a default: the host gets an empty value and S_OK for whatever number it asks.
  if (value) VariantClear(value);
  return S_OK;
}

HRESULT Tole1C::HasRetVal(LONG number, BOOL* flag) {
  return FlagIn(Methods(), number, flag,
                [](const AddinTyp::TAddinMethodRec& r) { return r.HasRetVal; });
}

HRESULT Tole1C::CallAsProc(LONG number, SAFEARRAY**) {
  // ShowProperties is the one method callable as a procedure; the two that return a value must
  // come through CallAsFunc. The parameter array is ignored.
  if (number != amShowProperties) return S_FALSE;
  LONG unused = 0;
  return CallMember([&] { return ShowProperties(&unused); });
}

HRESULT Tole1C::CallAsFunc(LONG number, VARIANT* result, SAFEARRAY**) {
  // Cleared first, so a refused call leaves an empty result rather than an old value.
  if (result) VariantClear(result);
  if (!result || (number != amAddDevice && number != amDeleteDevice)) return S_FALSE;
  LONG value = 0;
  const HRESULT hr = CallMember(
      [&] { return number == amAddDevice ? AddDevice(&value) : DeleteDevice(&value); });
  // Stored even when the call failed: AddDevice and DeleteDevice set the value to 0 before they
  // start, so the host sees an integer 0 and learns of a failure from S_FALSE or ResultCode.
  result->vt = VT_I4;
  result->lVal = value;
  return hr;
}

namespace {

// Serves class Zelvo from now on, under "Addin.Zelvo".
const ZelvoDrv::TStartupStep AddinStep(ZelvoDrv::ssAddin, [] {
  ThisComModule().SetServerName("Addin");
  // Registers the same class identifier as the plain driver object, but builds Tole1C, which adds
  // the host's interfaces.
  RegisterComFactory<Tole1C>(CLSID_Zelvo, "Zelvo", "", TThreadingModel::tmApartment);
});

}  // namespace

}  // namespace ole1C
