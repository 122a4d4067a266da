#pragma once
// The OLE interfaces of persistence and property pages: IPersist,
// IPersistMemory, ISpecifyPropertyPages with CAUUID, and IPropertyPage with
// IPropertyPageSite for a property frame. On Windows: the system's.
#include "platform/ComTypes.h"

#ifndef _WIN32
struct IPersist : IUnknown {
  ZELVO_COM_INTERFACE(IPersist, IUnknown, "{0000010C-0000-0000-C000-000000000046}")
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};
ZELVO_INTERFACE_IID(IPersist)

// An object's state in a block of memory the container provides.
struct IPersistMemory : IPersist {
  ZELVO_COM_INTERFACE(IPersistMemory, IPersist, "{BD1AE5E0-A6AE-11CE-BD37-504200C10000}")
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;  // S_OK when changed, S_FALSE when not
  virtual HRESULT STDMETHODCALLTYPE Load(void* memory, ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(void* memory, BOOL clearDirty, ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
};
ZELVO_INTERFACE_IID(IPersistMemory)

// A counted array of GUIDs; pElems comes from CoTaskMemAlloc and the caller
// frees it with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
  ZELVO_COM_INTERFACE(ISpecifyPropertyPages, IUnknown, "{B196B28B-BAB4-101A-B69C-00AA00341D07}")
  // The class IDs of the object's property pages.
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;
};
ZELVO_INTERFACE_IID(ISpecifyPropertyPages)

// A window of the window system, opaque here.
struct HWND__;
using HWND = HWND__*;

struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};
struct RECT {
  LONG left, top, right, bottom;
};
using LPCRECT = const RECT*;
struct MSG {
  HWND hwnd;
  UINT message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  DWORD time;
  POINT pt;
};

// Strings come from CoTaskMemAlloc; the frame frees them.
struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

// The frame's side, given to each page.
struct IPropertyPageSite : IUnknown {
  ZELVO_COM_INTERFACE(IPropertyPageSite, IUnknown, "{B196B28C-BAB4-101A-B69C-00AA00341D07}")
  virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* lcid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) = 0;
};
ZELVO_INTERFACE_IID(IPropertyPageSite)

struct IPropertyPage : IUnknown {
  ZELVO_COM_INTERFACE(IPropertyPage, IUnknown, "{B196B28D-BAB4-101A-B69C-00AA00341D07}")
  virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) = 0;
  // The objects whose properties the page shows (nullptr, 0 to let go).
  virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show(UINT cmdShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
  virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) = 0;
};
ZELVO_INTERFACE_IID(IPropertyPage)
#else
// The system's IPersistMemory derives from IPersist.
template <>
struct TSystemComBase<IPersistMemory> {
  using Type = IPersist;
};
#endif

