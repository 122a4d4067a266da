/*
 * The 1C:Enterprise host's side of the add-in, in C against the system's
 * headers: it creates "Addin.Zelvo" through ole32, asks the object for the
 * host's interfaces IInitDone and ILanguageExtender (declared here as the
 * host declares them: through their virtual tables), initialises it, and
 * works with the driver by property and method numbers. Prints what it got;
 * exit status 1 when a call failed. The port number is the first argument.
 */
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct IInitDone IInitDone;
/* The slots are found by position, so their order has to match the add-in's own table, with
   IUnknown's three entries first. A moved, missing or extra entry would send calls to the wrong
   function without a compile error. */
typedef struct {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IInitDone*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(IInitDone*);
  ULONG(STDMETHODCALLTYPE* Release)(IInitDone*);
  HRESULT(STDMETHODCALLTYPE* Init)(IInitDone*, IDispatch* connection);
  HRESULT(STDMETHODCALLTYPE* Done)(IInitDone*);
  HRESULT(STDMETHODCALLTYPE* GetInfo)(IInitDone*, SAFEARRAY** info);
} IInitDoneVtbl;
/* An interface pointer leads to an object that starts with the address of its table. In C the
   object is also passed by hand as the first argument of each call. */
struct IInitDone {
  const IInitDoneVtbl* lpVtbl;
};

typedef struct ILanguageExtender ILanguageExtender;
/* The same layout rule holds here. Properties and methods are addressed by LONG numbers, which
   FindProp and FindMethod look up by name; the value calls then take the number. */
typedef struct {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ILanguageExtender*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ILanguageExtender*);
  ULONG(STDMETHODCALLTYPE* Release)(ILanguageExtender*);
  HRESULT(STDMETHODCALLTYPE* RegisterExtensionAs)(ILanguageExtender*, BSTR* name);
  HRESULT(STDMETHODCALLTYPE* GetNProps)(ILanguageExtender*, LONG* count);
  HRESULT(STDMETHODCALLTYPE* FindProp)(ILanguageExtender*, BSTR name, LONG* number);
  HRESULT(STDMETHODCALLTYPE* GetPropName)(ILanguageExtender*, LONG number, LONG alias, BSTR* name);
  HRESULT(STDMETHODCALLTYPE* GetPropVal)(ILanguageExtender*, LONG number, VARIANT* value);
  HRESULT(STDMETHODCALLTYPE* SetPropVal)(ILanguageExtender*, LONG number, VARIANT* value);
  HRESULT(STDMETHODCALLTYPE* IsPropReadable)(ILanguageExtender*, LONG number, BOOL* flag);
  HRESULT(STDMETHODCALLTYPE* IsPropWritable)(ILanguageExtender*, LONG number, BOOL* flag);
  HRESULT(STDMETHODCALLTYPE* GetNMethods)(ILanguageExtender*, LONG* count);
  HRESULT(STDMETHODCALLTYPE* FindMethod)(ILanguageExtender*, BSTR name, LONG* number);
  HRESULT(STDMETHODCALLTYPE* GetMethodName)(ILanguageExtender*, LONG number, LONG alias, BSTR* name);
  HRESULT(STDMETHODCALLTYPE* GetNParams)(ILanguageExtender*, LONG number, LONG* count);
  HRESULT(STDMETHODCALLTYPE* GetParamDefValue)(ILanguageExtender*, LONG method, LONG param, VARIANT* value);
  HRESULT(STDMETHODCALLTYPE* HasRetVal)(ILanguageExtender*, LONG number, BOOL* flag);
  HRESULT(STDMETHODCALLTYPE* CallAsProc)(ILanguageExtender*, LONG number, SAFEARRAY** params);
  HRESULT(STDMETHODCALLTYPE* CallAsFunc)(ILanguageExtender*, LONG number, VARIANT* result, SAFEARRAY** params);
} ILanguageExtenderVtbl;
struct ILanguageExtender {
  const ILanguageExtenderVtbl* lpVtbl;
};

static const IID IID_IInitDone = {0xAB634001, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
static const IID IID_ILanguageExtender = {0xAB634003, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};

/* Counted by Check and turned into the exit status at the end of main. */
static int Failures = 0;

/* Compares with S_OK instead of using FAILED, so S_FALSE counts as a failure too. It doesn't stop
   the run, so callers need results that are still usable after a failed call. */
static void Check(const char* what, HRESULT hr) {
  if (hr != S_OK) {
    fprintf(stderr, "%s failed: 0x%08lX\n", what, (unsigned long)hr);
    ++Failures;
  }
}

/* The number stays -1 when FindProp writes nothing, and the caller passes it on as it is. The BSTR
   is an input argument, so it remains ours to free. */
static LONG Prop(ILanguageExtender* ext, const wchar_t* name) {
  BSTR text = SysAllocString(name);
  LONG number = -1;
  Check("FindProp", ext->lpVtbl->FindProp(ext, text, &number));
  SysFreeString(text);
  return number;
}

static LONG Method(ILanguageExtender* ext, const wchar_t* name) {
  BSTR text = SysAllocString(name);
  LONG number = -1;
  Check("FindMethod", ext->lpVtbl->FindMethod(ext, text, &number));
  SysFreeString(text);
  return number;
}

/* Looks the number up anew for each read. The value is converted in place, so the property may
   arrive in another numeric type; -1 is returned when no conversion is possible, which looks the
   same as a property that holds -1. */
static LONG LongProp(ILanguageExtender* ext, const wchar_t* name) {
  VARIANT value;
  LONG result = -1;
  VariantInit(&value);
  Check("GetPropVal", ext->lpVtbl->GetPropVal(ext, Prop(ext, name), &value));
  if (SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4))) result = value.lVal;
  VariantClear(&value);
  return result;
}

/* Sends VT_I4 whatever the property's own type, so main switches DeviceEnabled on with a plain 1
   and leaves its interpretation to the add-in. A VT_I4 variant owns nothing, hence no
   VariantClear. */
static void SetLongProp(ILanguageExtender* ext, const wchar_t* name, LONG number) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = number;
  Check("SetPropVal", ext->lpVtbl->SetPropVal(ext, Prop(ext, name), &value));
}

int main(int argc, char** argv) {
  CLSID clsid;
  IUnknown* object = NULL;
  IInitDone* init = NULL;
  ILanguageExtender* ext = NULL;
  SAFEARRAY* info;
  VARIANT value;
  BSTR name = NULL;
  LONG index = 0, props = 0, methods = 0, before, added;
  HRESULT hr;

  if (argc != 2) {
    fprintf(stderr, "usage: %s <port number>\n", argv[0]);
    return 2;
  }
  Check("CoInitialize", CoInitialize(NULL));
  Check("CLSIDFromProgID", CLSIDFromProgID(L"Addin.Zelvo", &clsid));
  hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IUnknown, (void**)&object);
  /* The chain stops at the first failure, so QueryInterface isn't called through a null object,
     and hr keeps the code that Check prints. */
  if (FAILED(hr) || FAILED(hr = IUnknown_QueryInterface(object, &IID_IInitDone, (void**)&init)) ||
      FAILED(hr = IUnknown_QueryInterface(object, &IID_ILanguageExtender, (void**)&ext))) {
    Check("the add-in's interfaces", hr);
    return 1;
  }

  /* The host hands its connection and an array of one variant for the
     add-in's version. */
  Check("Init", init->lpVtbl->Init(init, NULL));
  /* One element with lower bound 0, which is why index is 0 below. The array is passed by address,
     and this side destroys whatever info points to afterwards. */
  info = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  Check("GetInfo", init->lpVtbl->GetInfo(init, &info));
  VariantInit(&value);
  /* The element is copied out, so value and the array are released separately. */
  Check("SafeArrayGetElement", SafeArrayGetElement(info, &index, &value));
  Check("the version", VariantChangeType(&value, &value, 0, VT_BSTR));
  /* A failed conversion leaves the variant in its former type, so the type is tested before
     bstrVal is read as a string. */
  printf("info %ls\n", value.vt == VT_BSTR ? value.bstrVal : L"?");
  VariantClear(&value);
  SafeArrayDestroy(info);

  Check("RegisterExtensionAs", ext->lpVtbl->RegisterExtensionAs(ext, &name));
  Check("GetNProps", ext->lpVtbl->GetNProps(ext, &props));
  Check("GetNMethods", ext->lpVtbl->GetNMethods(ext, &methods));
  printf("extension %ls props %ld methods %ld\n", name ? name : L"?", (long)props, (long)methods);
  /* The returned name belongs to the caller. SysFreeString accepts NULL, which is what remains if
     the call gave no name. */
  SysFreeString(name);

  SetLongProp(ext, L"PortNumber", atol(argv[1]));
  SetLongProp(ext, L"DeviceEnabled", 1);
  printf("enabled %ld port %ld\n", (long)LongProp(ext, L"ResultCode"), (long)LongProp(ext, L"PortNumber"));

  /* Only the difference is printed, so the output doesn't depend on how many devices were there
     before: 2 before and 3 after gives 1. */
  before = LongProp(ext, L"DeviceCount");
  VariantInit(&value);
  Check("CallAsFunc", ext->lpVtbl->CallAsFunc(ext, Method(ext, L"AddDevice"), &value, NULL));
  /* Read without conversion, unlike LongProp: a result of another type, or none, shows as -1. */
  added = value.vt == VT_I4 ? value.lVal : -1;
  VariantClear(&value);
  printf("AddDevice %ld devices %ld\n", (long)added, (long)(LongProp(ext, L"DeviceCount") - before));

  /* Done comes while the interfaces are still held. The three pointers each carry a reference of
     their own, and all are released before CoUninitialize, which may unload the DLL their tables
     live in. */
  Check("Done", init->lpVtbl->Done(init));
  ext->lpVtbl->Release(ext);
  init->lpVtbl->Release(init);
  IUnknown_Release(object);
  CoUninitialize();
  return Failures > 0;
}
