/*
 * A client written in C against platform/zelvo_com.h alone: it registers the
 * driver library into a private registry store, creates "Addin.Zelvo" by its
 * program identifier and works with it through IDispatch, as a host in C,
 * Python (ctypes) or Pascal would. Prints each failed check; exit status 1
 * when there was one.
 */
#define _XOPEN_SOURCE 700
#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/zelvo_com.h"

/* The documented 64-bit layouts a foreign client is built to. */
_Static_assert(offsetof(VARIANT, lVal) == 8, "value after vt and three words");
/* The union starts at offset 8 and its longest member is a pair of pointers, so the second one
   lies at 16 and a VARIANT takes 24 bytes. Argument arrays are stepped through by that size. */
_Static_assert(offsetof(VARIANT, pRecInfo) == 16, "record pair ends the union");
_Static_assert(offsetof(VARIANT, decVal.Lo64) == 8, "DECIMAL overlays the variant");
/* Two pointers take 16 bytes and the two 32-bit counts after them 8, which gives 24. */
_Static_assert(sizeof(DISPPARAMS) == 24 && offsetof(DISPPARAMS, cArgs) == 16, "DISPPARAMS");
_Static_assert(offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24,
               "SAFEARRAY");
/* The members end at byte 60, after the 32-bit scode at 56. Pointer alignment rounds the size up
   to 64. */
_Static_assert(sizeof(EXCEPINFO) == 64 && offsetof(EXCEPINFO, scode) == 56, "EXCEPINFO");

/* Counts failed checks so that a run reports them all. main turns a nonzero count into exit status
   1. */
static int Failures = 0;

/* Evaluates the condition once, so a call with side effects may stand inside it. It does not leave
   the function, so code that depends on the result must test it again. */
#define CHECK(condition)                                                \
  do {                                                                  \
    if (!(condition)) {                                                 \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++Failures;                                                       \
    }                                                                   \
  } while (0)

/* Two null strings are equal, and a null differs from an empty string. Otherwise the loop stops at
   the first difference or at the end of a, and the last comparison tells the two apart. */
static int SameText(const OLECHAR* a, const OLECHAR* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

/* A name that is not found counts as a failure and normally leaves DISPID_UNKNOWN, which the
   caller then passes on to Invoke. */
static DISPID IdOf(IDispatch* disp, const OLECHAR* name) {
  LPOLESTR names[1] = {(LPOLESTR)name};
  DISPID id = DISPID_UNKNOWN;
  CHECK(disp->lpVtbl->GetIDsOfNames(disp, &IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) == S_OK);
  return id;
}

/* Overwrites result without freeing what it held, so the caller must clear a used VARIANT
   beforehand and owns the value returned. */
static HRESULT Get(IDispatch* disp, const OLECHAR* name, VARIANT* result) {
  DISPPARAMS none = {NULL, NULL, 0, 0};
  VariantInit(result);
  return disp->lpVtbl->Invoke(disp, IdOf(disp, name), &IID_NULL, LOCALE_USER_DEFAULT,
                              DISPATCH_PROPERTYGET, &none, result, NULL, NULL);
}

/* A property put passes its new value as an argument named DISPID_PROPERTYPUT, hence one argument
   and one name. info may be null when the caller wants no error details. */
static HRESULT PutLong(IDispatch* disp, const OLECHAR* name, LONG value, EXCEPINFO* info) {
  VARIANT arg;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {&arg, &named, 1, 1};
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = value;
  return disp->lpVtbl->Invoke(disp, IdOf(disp, name), &IID_NULL, LOCALE_USER_DEFAULT,
                              DISPATCH_PROPERTYPUT, &params, NULL, info, NULL);
}

static LONG GetLong(IDispatch* disp, const OLECHAR* name) {
  VARIANT value;
  /* Returned when the value is not a VT_I4, so that a comparison with an expected number fails
     too. */
  LONG result = -12345;
  CHECK(Get(disp, name, &value) == S_OK);
  CHECK(value.vt == VT_I4);
  if (value.vt == VT_I4) result = value.lVal;
  VariantClear(&value);
  return result;
}

static int RemoveEntry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st, (void)flag, (void)ftw;
  return remove(path);
}

/* Returns 1 only if the library loads and its registration function returns S_OK. A missing
   function counts as E_FAIL. ZELVO_REGISTRY must be set before the call. */
static int RegisterDriver(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  HRESULT (*registerServer)(void);
  HRESULT hr;
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 0;
  }
  *(void**)&registerServer = dlsym(library, "DllRegisterServer");
  hr = registerServer ? registerServer() : E_FAIL;
  dlclose(library);
  return hr == S_OK;
}

static void CallsThroughIDispatch(IDispatch* disp) {
  VARIANT value, args[2];
  DISPPARAMS params;
  DISPID named;
  EXCEPINFO info;
  UINT argErr = 99;
  LPOLESTR names[2];
  DISPID ids[2];
  IDispatch* dump;

  CHECK(GetLong(disp, u"ResultCode") == 0);
  CHECK(GetLong(disp, u"RepeatCount") == 8);
  /* Succeeds although 300 does not fit: the low byte is kept, 300 - 256 = 44. */
  CHECK(PutLong(disp, u"RepeatCount", 300, NULL) == S_OK);
  CHECK(GetLong(disp, u"RepeatCount") == 44); /* one byte */

  CHECK(Get(disp, u"Version", &value) == S_OK);
  CHECK(value.vt == VT_BSTR && SysStringLen(value.bstrVal) >= 7);
  VariantClear(&value);

  /* A method with one argument, and the reserved riid. */
  VariantInit(&args[0]);
  args[0].vt = VT_I4;
  args[0].lVal = 8;
  params.rgvarg = args;
  params.rgdispidNamedArgs = NULL;
  params.cArgs = 1;
  params.cNamedArgs = 0;
  VariantInit(&value);
  CHECK(disp->lpVtbl->Invoke(disp, IdOf(disp, u"BaudRateToStr"), &IID_NULL, 0, DISPATCH_METHOD,
                             &params, &value, NULL, NULL) == S_OK);
  CHECK(value.vt == VT_BSTR && SameText(value.bstrVal, u"115200"));
  VariantClear(&value);
  /* The same call with an interface identifier other than IID_NULL must be refused, even though
     its arguments are valid. */
  CHECK(disp->lpVtbl->Invoke(disp, IdOf(disp, u"BaudRateToStr"), &IID_IUnknown, 0,
                             DISPATCH_METHOD, &params, &value, NULL, NULL) ==
        DISP_E_UNKNOWNINTERFACE);

  /* Two arguments in 24-byte steps, one of them by name: Dump.Read(DeviceID,
     BlockID) on a closed port ends with -11 and leaves it on the driver. */
  CHECK(Get(disp, u"Dump", &value) == S_OK);
  CHECK(value.vt == VT_DISPATCH && value.pdispVal);
  if (value.vt != VT_DISPATCH || !value.pdispVal) return;
  dump = value.pdispVal;
  names[0] = u"Read";
  names[1] = u"BlockID";
  CHECK(dump->lpVtbl->GetIDsOfNames(dump, &IID_NULL, names, 2, 0, ids) == S_OK);
  /* The first name is the method and the second one of its parameters, whose identifier is its
     position from 0. BlockID is the second parameter, so 1. */
  CHECK(ids[1] == 1);
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_I4; /* named: BlockID */
  args[0].lVal = 3;
  args[1].vt = VT_I4; /* positional: DeviceID */
  args[1].lVal = 2;
  named = ids[1];
  /* Arguments are passed last to first with the named ones in front, so BlockID is in args[0] and
     DeviceID in args[1]. */
  params.rgvarg = args;
  params.rgdispidNamedArgs = &named;
  params.cArgs = 2;
  params.cNamedArgs = 1;
  VariantInit(&value);
  /* The call itself succeeds. The device error arrives as the method's return value, -11, and not
     in the HRESULT. */
  CHECK(dump->lpVtbl->Invoke(dump, ids[0], &IID_NULL, 0, DISPATCH_METHOD, &params, &value, NULL,
                             &argErr) == S_OK);
  CHECK(value.vt == VT_I4 && value.lVal == -11);
  CHECK(GetLong(disp, u"ResultCode") == -11);
  /* value was initialized again after its pointer was copied to dump, so nothing else would
     release this reference. */
  dump->lpVtbl->Release(dump);

  /* A failure as the driver reports it with HandleExceptions off. */
  VariantInit(&args[0]);
  args[0].vt = VT_BOOL;
  args[0].boolVal = VARIANT_FALSE;
  named = DISPID_PROPERTYPUT;
  params.rgvarg = args;
  params.rgdispidNamedArgs = &named;
  params.cArgs = 1;
  params.cNamedArgs = 1;
  CHECK(disp->lpVtbl->Invoke(disp, IdOf(disp, u"HandleExceptions"), &IID_NULL, 0,
                             DISPATCH_PROPERTYPUT, &params, NULL, NULL, NULL) == S_OK);
  /* Zeroed so that the three strings can be freed below even if the driver leaves some unset.
     SysFreeString accepts null, and the caller owns what is filled in. */
  memset(&info, 0, sizeof info);
  CHECK(PutLong(disp, u"ECRAddress", 1, &info) == DISP_E_EXCEPTION);
  CHECK(SameText(info.bstrDescription, u"Недопустимое значение"));
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  CHECK(GetLong(disp, u"ResultCode") == -6);
}

int main(int argc, char** argv) {
  char folder[] = "/tmp/zelvo-capi-XXXXXX";
  char store[64];
  CLSID clsid;
  OLECHAR text[39];
  LPOLESTR progId = NULL;
  IDispatch* disp = NULL;

  if (argc != 2) {
    fprintf(stderr, "usage: %s <ZelvoDrv library>\n", argv[0]);
    return 2;
  }
  if (!mkdtemp(folder)) return 2;
  snprintf(store, sizeof store, "%s/registry.reg", folder);
  /* Set before the driver is loaded or COM is started, so that registration and lookup both use
     the store in the temporary folder. */
  setenv("ZELVO_REGISTRY", store, 1);
  CHECK(RegisterDriver(argv[1]));

  CHECK(CoInitialize(NULL) == S_OK);
  CHECK(CLSIDFromProgID(u"Addin.Zelvo", &clsid) == S_OK);
  /* 38 characters with the braces and hyphens, plus the terminator. */
  CHECK(StringFromGUID2(&clsid, text, 39) == 39);
  CHECK(ProgIDFromCLSID(&clsid, &progId) == S_OK);
  CHECK(SameText(progId, u"Addin.Zelvo"));
  CoTaskMemFree(progId);
  CHECK(CLSIDFromProgID(u"Addin.Nothing", &clsid) == CO_E_CLASSSTRING);
  /* Fills clsid again from the text, since the failed lookup just before may have overwritten it
     and the object is created from it next. */
  CHECK(CLSIDFromString(text, &clsid) == S_OK);

  CHECK(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&disp) ==
        S_OK);
  if (disp) {
    CallsThroughIDispatch(disp);
    /* A count of 0 shows that the calls above left no reference to the driver behind. */
    CHECK(disp->lpVtbl->Release(disp) == 0);
  }
  CoFreeUnusedLibraries();
  CoUninitialize();

  /* FTW_DEPTH visits the contents before the folder, which remove can delete only when empty.
     FTW_PHYS keeps the walk from following symbolic links. */
  nftw(folder, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  if (Failures) fprintf(stderr, "%d check(s) failed\n", Failures);
  else printf("C client: all checks passed\n");
  return Failures ? 1 : 0;
}
