/*
 * A client in C built against the system's own headers (<windows.h>,
 * <oleauto.h>), as a Windows host is: it creates "Addin.Zelvo" through ole32
 * and works with it through IDispatch alone, printing the same lines as
 * zelvo.vbs and zelvo.js. The port number is the first argument. Exit
 * status 1 when a call failed.
 */
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int Failures = 0;

/* Records the failure and returns, so one run can report several. Code that can't continue after
   it has to leave by itself. */
static void Fail(const char* what, HRESULT hr) {
  fprintf(stderr, "%s failed: 0x%08lX\n", what, (unsigned long)hr);
  ++Failures;
}

/* On failure the id stays DISPID_UNKNOWN and Call still invokes with it, so one missing name may
   be counted twice. The cast only satisfies the parameter type. */
static DISPID IdOf(IDispatch* disp, const wchar_t* name) {
  LPOLESTR names[1] = {(LPOLESTR)name};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = IDispatch_GetIDsOfNames(disp, &IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) Fail("GetIDsOfNames", hr);
  return id;
}

/* A call with its arguments in the order written (rgvarg holds them last
   first); the result as a variant the caller clears. */
static VARIANT Call(IDispatch* disp, const wchar_t* name, WORD flags, VARIANT* args, UINT count) {
  /* Two slots are enough for the callers here, which pass at most two arguments; count must not
     exceed that. */
  VARIANT result, reversed[2];
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params = {reversed, NULL, count, 0};
  UINT i;
  HRESULT hr;
  /* For Dump.Read the caller gives 1, 7 and reversed becomes 7, 1. These are shallow copies, so
     the caller still owns what its arguments hold. */
  for (i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];
  /* In a property put the new value must be a named argument with the id DISPID_PROPERTYPUT, even
     though it is the only one. No result is expected, so Invoke gets NULL for it. */
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  /* Stays VT_EMPTY if Invoke fails without writing a result, so callers can still test its type
     and clear it. */
  VariantInit(&result);
  hr = IDispatch_Invoke(disp, IdOf(disp, name), &IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        flags == DISPATCH_PROPERTYPUT ? NULL : &result, NULL, NULL);
  if (FAILED(hr)) Fail("Invoke", hr);
  return result;
}

/* After a failed Invoke the empty variant converts to 0, so the caller gets 0 and the failure has
   been counted once by Call. A value that can't be converted also gives 0, counted here. */
static LONG Long(IDispatch* disp, const wchar_t* name, WORD flags) {
  VARIANT value = Call(disp, name, flags, NULL, 0);
  LONG result = 0;
  if (FAILED(VariantChangeType(&value, &value, 0, VT_I4))) Fail("a number", E_FAIL);
  else result = value.lVal;
  VariantClear(&value);
  return result;
}

static void PutLong(IDispatch* disp, const wchar_t* name, LONG number) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = number;
  Call(disp, name, DISPATCH_PROPERTYPUT, &arg, 1);
}

static void PutBool(IDispatch* disp, const wchar_t* name, BOOL on) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BOOL;
  /* VARIANT_TRUE is -1 in a 16-bit field, not the 1 of BOOL, so the flag is translated and not
     just assigned. */
  arg.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  Call(disp, name, DISPATCH_PROPERTYPUT, &arg, 1);
}

/* A string property in UTF-8; the BSTR freed with the system's SysFreeString. */
static void Text(IDispatch* disp, const wchar_t* name, char* out, int size) {
  VARIANT value = Call(disp, name, DISPATCH_PROPERTYGET, NULL, 0);
  /* The caller prints the buffer in any case, so it holds an empty string when the property isn't
     a BSTR. */
  out[0] = 0;
  if (value.vt == VT_BSTR)
    WideCharToMultiByte(CP_UTF8, 0, value.bstrVal, -1, out, size, NULL, NULL);
  else
    Fail("a string", E_FAIL);
  VariantClear(&value);
}

static IDispatch* Object(IDispatch* disp, const wchar_t* name) {
  VARIANT value = Call(disp, name, DISPATCH_PROPERTYGET, NULL, 0);
  if (value.vt != VT_DISPATCH || !value.pdispVal) {
    Fail("an object", E_FAIL);
    /* Callers use the pointer straight away for further calls, so there is no way on without an
       object. */
    exit(1);
  }
  return value.pdispVal; /* the reference the variant held */
}

/* The member id name has in a type description, or DISPID_UNKNOWN. */
static DISPID MemberId(ITypeInfo* info, const wchar_t* name) {
  LPOLESTR names[1] = {(LPOLESTR)name};
  MEMBERID id = DISPID_UNKNOWN;
  /* The HRESULT isn't needed: callers compare the id with the one they expect, and DISPID_UNKNOWN
     matches none of those. */
  ITypeInfo_GetIDsOfNames(info, names, 1, &id);
  return id;
}

/* The type library embedded in the DLL, as early-binding tools read it: the
   object's own interface through IDispatch, the outgoing IEvents through
   the registered library, with their DISPIDs. */
static void TypeLibrary(IDispatch* disp) {
  static const GUID libid = {0x99F298F4, 0xBFA1, 0x4F3B, {0xA2, 0x1E, 0xDE, 0x87, 0xB6, 0xB2, 0x94, 0xE0}};
  static const GUID events = {0x9CC94FBE, 0x96C4, 0x482C, {0x8B, 0x37, 0xB2, 0x44, 0x9A, 0x40, 0xD5, 0xB6}};
  ITypeInfo* info = NULL;
  ITypeLib* lib = NULL;
  BSTR name = NULL;
  HRESULT hr = IDispatch_GetTypeInfo(disp, 0, LOCALE_USER_DEFAULT, &info);
  if (FAILED(hr) || !info) {
    Fail("GetTypeInfo", hr);
    return;
  }
  /* If the call fails, wcscmp is skipped, as name may still be NULL. */
  if (FAILED(hr = ITypeInfo_GetDocumentation(info, MEMBERID_NIL, &name, NULL, NULL, NULL)) ||
      wcscmp(name, L"IZelvo") != 0)
    Fail("the interface's name IZelvo", hr);
  SysFreeString(name);
  /* The ids come from the type description and not from the object's own GetIDsOfNames.
     Early-bound clients compile them in, so a changed id would break those clients even while
     calls by name still work. */
  if (MemberId(info, L"AboutBox") != -552 || MemberId(info, L"TableStructure") != 0x15)
    Fail("IZelvo's DISPIDs", E_FAIL);
  ITypeInfo_Release(info);
  /* Looks for version 1.0 in the registry, so the library must have been registered before this
     runs. */
  if (FAILED(hr = LoadRegTypeLib(&libid, 1, 0, 0, &lib))) {
    Fail("LoadRegTypeLib", hr);
    return;
  }
  /* The old pointer was released above. Clearing it keeps the test further down from releasing it
     a second time if the lookup fails. */
  info = NULL;
  if (FAILED(hr = ITypeLib_GetTypeInfoOfGuid(lib, &events, &info)) || MemberId(info, L"RClose") != 13)
    Fail("IEvents in the type library", hr);
  if (info) ITypeInfo_Release(info);
  ITypeLib_Release(lib);
}

/* The length of ResultDescription when it is the text expected, else -1. */
static int Described(IDispatch* disp, const wchar_t* expected) {
  VARIANT value = Call(disp, L"ResultDescription", DISPATCH_PROPERTYGET, NULL, 0);
  int length = -1;
  /* The text itself isn't printed, only its length: the description expected for the missing port
     gives 15, the one for the closed device 22. */
  if (value.vt == VT_BSTR && wcscmp(value.bstrVal, expected) == 0) length = (int)SysStringLen(value.bstrVal);
  VariantClear(&value);
  return length;
}

int main(int argc, char** argv) {
  CLSID clsid;
  IDispatch *disp = NULL, *state, *table, *dump;
  VARIANT args[2];
  char version[64], data[256];
  LONG port;
  HRESULT hr;

  if (argc != 2) {
    fprintf(stderr, "usage: %s <port number>\n", argv[0]);
    return 2;
  }
  port = atol(argv[1]);
  if (FAILED(hr = CoInitialize(NULL))) Fail("CoInitialize", hr);
  if (FAILED(hr = CLSIDFromProgID(L"Addin.Zelvo", &clsid))) Fail("CLSIDFromProgID", hr);
  hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&disp);
  if (FAILED(hr) || !disp) {
    Fail("CoCreateInstance", hr);
    return 1;
  }

  TypeLibrary(disp);
  /* Port 9 is expected not to exist, so enabling the device has to end in an error code and
     description, not in a failed call. */
  PutLong(disp, L"PortNumber", 9);
  PutBool(disp, L"DeviceEnabled", TRUE);
  printf("missing port %ld %d\n", Long(disp, L"ResultCode", DISPATCH_PROPERTYGET),
         Described(disp, L"\x041f\x043e\x0440\x0442 \x043d\x0435\x0434\x043e\x0441\x0442\x0443\x043f\x0435\x043d"));
  /* The missing library is expected to show in ResultCode and ResultDescription, read below; a
     failing HRESULT from the call itself would count as a failure. */
  Call(disp, L"AboutBox", DISPATCH_METHOD, NULL, 0);
  {
    /* No forms library in this build: "Не найдена библиотека окон драйвера <path>: <reason>". */
    static const wchar_t missing[] = L"\x041d\x0435 \x043d\x0430\x0439\x0434\x0435\x043d\x0430 "
                                     L"\x0431\x0438\x0431\x043b\x0438\x043e\x0442\x0435\x043a\x0430 "
                                     L"\x043e\x043a\x043e\x043d \x0434\x0440\x0430\x0439\x0432\x0435\x0440\x0430 ";
    LONG code = Long(disp, L"ResultCode", DISPATCH_PROPERTYGET);
    VARIANT text = Call(disp, L"ResultDescription", DISPATCH_PROPERTYGET, NULL, 0);
    const wchar_t* at = text.vt == VT_BSTR ? wcsstr(text.bstrVal, L"\\ZelvoDrvForms.dll: ") : NULL;
    int position = -1;
    /* Counts from 1, as InStr does in VBScript. The fixed text has 36 characters, so a folder such
       as Z:\drv, 6 long, puts the backslash at index 42 and prints 43. A non-null at also proves
       that text holds a string. */
    if (at && wcsncmp(text.bstrVal, missing, wcslen(missing)) == 0) position = (int)(at - text.bstrVal) + 1;
    printf("forms %ld %d\n", code, position);
    VariantClear(&text);
  }
  PutLong(disp, L"PortNumber", port);
  PutBool(disp, L"DeviceEnabled", TRUE);
  printf("enabled %ld\n", Long(disp, L"ResultCode", DISPATCH_PROPERTYGET));

  state = Object(disp, L"ECRState");
  /* Separate printf calls fix the order: Read has to run before Mode and the version are fetched,
     while C leaves the order of arguments within one call open. */
  printf("ECRState.Read %ld", Long(state, L"Read", DISPATCH_METHOD));
  printf(" mode %ld", Long(state, L"Mode", DISPATCH_PROPERTYGET));
  Text(state, L"SoftwareVersion", version, sizeof version);
  printf(" version %s\n", version);

  table = Object(disp, L"ECRTable");
  /* The three coordinates are set before Read, and Value is fetched after it. */
  PutLong(table, L"Table", 1);
  PutLong(table, L"Row", 1);
  PutLong(table, L"Field", 1);
  printf("ECRTable.Read %ld", Long(table, L"Read", DISPATCH_METHOD));
  Text(table, L"Value", data, sizeof data);
  printf(" value %s\n", data);
  IDispatch_Release(table);

  dump = Object(disp, L"Dump");
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_I4; /* DeviceID */
  args[0].lVal = 1;
  args[1].vt = VT_I4; /* BlockID */
  args[1].lVal = 7;
  {
    VARIANT read = Call(dump, L"Read", DISPATCH_METHOD, args, 2);
    VARIANT block = Call(dump, L"Data", DISPATCH_PROPERTYGET, NULL, 0);
    /* -12345 marks a result that isn't VT_I4, so it can't be taken for an ordinary code.
       SysStringLen uses the stored length, so zero characters inside the block are counted too. */
    printf("Dump.Read %ld blocks %ld data %u\n", read.vt == VT_I4 ? read.lVal : -12345,
           Long(dump, L"BlockCount", DISPATCH_PROPERTYGET),
           block.vt == VT_BSTR ? SysStringLen(block.bstrVal) : 0);
    VariantClear(&read);
    VariantClear(&block);
  }
  IDispatch_Release(dump);

  PutBool(disp, L"DeviceEnabled", FALSE);
  /* state was kept past the disabling on purpose: Read is now called on a subobject of a closed
     device, and the error is then read from the main object. */
  printf("closed %ld", Long(state, L"Read", DISPATCH_METHOD));
  printf(" %ld %d\n", Long(disp, L"ResultCode", DISPATCH_PROPERTYGET),
         Described(disp, L"\x0423\x0441\x0442\x0440\x043e\x0439\x0441\x0442\x0432\x043e \x043d\x0435 "
                         L"\x0432\x043a\x043b\x044e\x0447\x0435\x043d\x043e"));
  /* Object handed over this reference, so it is released here, before CoUninitialize. */
  IDispatch_Release(state);
  IDispatch_Release(disp);
  CoUninitialize();
  return Failures ? 1 : 0;
}
