/*
 * Resolves a member name to its DISPID and makes one IDispatch::Invoke call with it. Property
 * reads, property writes and method calls all go through Call, which looks the name up afresh each
 * time. The Disp functions hand back the raw HRESULT, while the Ole ones pass it to Check, which
 * frees the exception record and throws.
 */
#include "platform/ComDisp.h"

#include <cstring>

namespace {

HRESULT DispIdOf(IDispatch* object, const std::string& name, DISPID& id) {
  if (!object) return E_POINTER;
  TBStr wide(name);
  LPOLESTR names[] = {wide.Get()};
  // Only the member's own name is looked up, so arguments can be passed by position but not by
  // name.
  return object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

// One call by name; args in call order.
HRESULT Call(IDispatch* object, const std::string& name, WORD flags,
             const std::vector<TOleVariant>& args, VARIANT* result, EXCEPINFO* excepInfo) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = DispIdOf(object, name, id);
  if (FAILED(hr)) return hr;
  // DISPPARAMS wants them last first; the values are shared, not copied.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // A property put must mark its value as the named argument DISPID_PROPERTYPUT. Setting one value
  // therefore gives cArgs 1 and cNamedArgs 1; a method call with two arguments gives 2 and 0.
  DISPID putId = DISPID_PROPERTYPUT;
  const bool put = flags & DISPATCH_PROPERTYPUT;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                    static_cast<UINT>(reversed.size()), put ? 1u : 0u};
  UINT argErr = 0;
  if (excepInfo) std::memset(excepInfo, 0, sizeof(EXCEPINFO));
  return object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excepInfo,
                        &argErr);
}

// Raises for a failed call: the callee's exception, or the dispatch error
// naming the member.
void Check(HRESULT hr, EXCEPINFO& info, const std::string& name) {
  if (SUCCEEDED(hr)) return;
  if (hr == DISP_E_EXCEPTION) {
    // A callee may postpone filling the record; its fields mean nothing until this has run.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    // Callees give either scode or the 16-bit wCode: a wCode of 0x03E9 becomes 0x800403E9.
    const HRESULT code = info.scode ? info.scode : MakeHResult(0x80040000u | info.wCode);
    std::string message = BStrToAnsi(info.bstrDescription);
    if (message.empty()) message = SysErrorMessageOf(code);
    EOleException error(message, code, BStrToAnsi(info.bstrSource), BStrToAnsi(info.bstrHelpFile),
                        info.dwHelpContext);
    // The texts are converted above, before the BSTRs they come from are freed here.
    ClearExcepInfo(info);
    throw error;
  }
  ClearExcepInfo(info);
  throw EOleSysError(Format("%s: '%s'", SysErrorMessageOf(hr).c_str(), name.c_str()), hr);
}

}  // namespace

DISPID OleGetDispId(IDispatch* object, const std::string& name) {
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = DispIdOf(object, name, id);
  if (FAILED(hr))
    throw EOleSysError(Format("%s: '%s'", SysErrorMessageOf(hr).c_str(), name.c_str()), hr);
  return id;
}

HRESULT DispGetProperty(IDispatch* object, const std::string& name, VARIANT* result,
                        EXCEPINFO* excepInfo) {
  return Call(object, name, DISPATCH_PROPERTYGET, {}, result, excepInfo);
}

HRESULT DispSetProperty(IDispatch* object, const std::string& name, const VARIANT& value,
                        EXCEPINFO* excepInfo) {
  return Call(object, name, DISPATCH_PROPERTYPUT, {TOleVariant(value)}, nullptr, excepInfo);
}

HRESULT DispCallMethod(IDispatch* object, const std::string& name,
                       const std::vector<TOleVariant>& args, VARIANT* result,
                       EXCEPINFO* excepInfo) {
  return Call(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, result, excepInfo);
}

TOleVariant OleGetProperty(IDispatch* object, const std::string& name) {
  TOleVariant result;
  // Zeroed here because Call returns before its own memset when the name is unknown, and Check
  // clears the record on that path too.
  EXCEPINFO info{};
  Check(DispGetProperty(object, name, result.Put(), &info), info, name);
  return result;
}

void OleSetProperty(IDispatch* object, const std::string& name, const TOleVariant& value) {
  EXCEPINFO info{};
  Check(DispSetProperty(object, name, value, &info), info, name);
}

TOleVariant OleCallMethod(IDispatch* object, const std::string& name,
                          const std::vector<TOleVariant>& args) {
  TOleVariant result;
  EXCEPINFO info{};
  Check(DispCallMethod(object, name, args, result.Put(), &info), info, name);
  return result;
}
