// The per-thread error information, where the system has no oleaut32.
#include "platform/OleAuto.h"

#include <new>

#include "platform/ComObj.h"

// ---------------------------------------------------------------- error information

namespace {

// Keeps one error object per thread and supplies the object that carries the details. A caller
// gets an empty one from CreateErrorInfo, fills it through ICreateErrorInfo and hands its
// IErrorInfo side to SetErrorInfo. GetErrorInfo on the same thread then takes it out of
// ThreadErrorInfo, so an error is reported once.
class TErrorInfo : public TImplements<TComObject, IErrorInfo, ICreateErrorInfo> {
public:
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = FGuid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return Copy(FSource, source); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
    return Copy(FDescription, description);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override {
    return Copy(FHelpFile, helpFile);
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_INVALIDARG;
    *helpContext = FHelpContext;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    FGuid = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return Assign(FSource, source); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override {
    return Assign(FDescription, description);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override {
    return Assign(FHelpFile, helpFile);
  }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override {
    FHelpContext = helpContext;
    return S_OK;
  }

private:
  // The caller receives its own BSTR to free. A string that was not set comes out as an empty one,
  // so that a null result can mean nothing but lack of memory.
  static HRESULT Copy(const TBStr& from, BSTR* to) {
    if (!to) return E_INVALIDARG;
    *to = SysAllocStringLen(from.Get() ? from.Get() : u"", from.Length());
    return *to ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Assign(TBStr& to, LPOLESTR from) {
    to = TBStr(from);
    return S_OK;
  }

  GUID FGuid = GUID_NULL;
  TBStr FSource, FDescription, FHelpFile;
  DWORD FHelpContext = 0;
};

thread_local TComPtr<IErrorInfo> ThreadErrorInfo;

}  // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  ThreadErrorInfo = info;
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = ThreadErrorInfo.Detach();
  // Detach has handed the slot's reference to the caller and left the slot empty, so a second call
  // gives S_FALSE and null.
  return *info ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  try {
    // The local pointer drops its reference on return; the AddRef below is the one the caller
    // owns. bad_alloc becomes an HRESULT because exceptions must not cross a COM interface.
    TComPtr<TErrorInfo> object = MakeComObject<TErrorInfo>();
    *info = static_cast<ICreateErrorInfo*>(object.Get());
    (*info)->AddRef();
    return S_OK;
  } catch (const std::bad_alloc&) {
    *info = nullptr;
    return E_OUTOFMEMORY;
  }
}
