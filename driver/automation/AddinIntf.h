#pragma once
// The two interfaces of the 1C:Enterprise add-in technology, as the host
// declares them: it calls them through their virtual tables, so the members
// stand in the host's order under the host's identifiers.
#include "platform/Com.h"

namespace AddinIntf {

struct IInitDone : IUnknown {
  ZELVO_COM_INTERFACE(IInitDone, IUnknown, "{AB634001-F13D-11D0-A459-004095E1DAEA}")
  // The host's connection object.
  virtual HRESULT STDMETHODCALLTYPE Init(IDispatch* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Done() = 0;
  // Element 0 of the host's information array: the technology version.
  virtual HRESULT STDMETHODCALLTYPE GetInfo(SAFEARRAY** info) = 0;
};
ZELVO_INTERFACE_IID(IInitDone)

// Numbers are 0-based positions in the property and method lists; alias 0
// is the English name, any other the Russian one.
struct ILanguageExtender : IUnknown {
  ZELVO_COM_INTERFACE(ILanguageExtender, IUnknown, "{AB634003-F13D-11D0-A459-004095E1DAEA}")
  virtual HRESULT STDMETHODCALLTYPE RegisterExtensionAs(BSTR* extensionName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNProps(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindProp(BSTR name, LONG* number) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropName(LONG number, LONG alias, BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropVal(LONG number, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPropVal(LONG number, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPropReadable(LONG number, BOOL* flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPropWritable(LONG number, BOOL* flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNMethods(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindMethod(BSTR name, LONG* number) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethodName(LONG number, LONG alias, BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNParams(LONG number, LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamDefValue(LONG method, LONG param, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasRetVal(LONG number, BOOL* flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallAsProc(LONG number, SAFEARRAY** params) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallAsFunc(LONG number, VARIANT* result, SAFEARRAY** params) = 0;
};
ZELVO_INTERFACE_IID(ILanguageExtender)

}  // namespace AddinIntf
