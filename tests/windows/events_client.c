/*
 * A petrol-mode client in C, as a Windows point-of-sale program is: its main
 * thread is a single-threaded apartment; it creates the class Port through
 * ole32, connects an IEvents sink (declared by the header widl writes from
 * the driver's IDL) through IConnectionPointContainer, opens the port and
 * pumps messages. The register's RCode request must reach the sink on the
 * main thread, in its apartment; the sink answers with a ware. Prints one
 * line on what the call met; exit status 1 when a call failed or no request
 * came. The port number is the first argument.
 */
#define COBJMACROS
#define INITGUID
#define _WIN32_WINNT 0x0601 /* CoGetApartmentType */
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <stdio.h>
#include <stdlib.h>

#include "ZelvoDrv.h"

static int Failures = 0;
static DWORD MainThread;
static LONG Calls = 0;

static void Fail(const char* what, HRESULT hr) {
  fprintf(stderr, "%s failed: 0x%08lX\n", what, (unsigned long)hr);
  ++Failures;
}

/* ---- the sink: one static object, its other requests unexpected */

static HRESULT STDMETHODCALLTYPE SinkQueryInterface(IEvents* This, REFIID iid, void** out) {
  if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IDispatch) || IsEqualIID(iid, &IID_IEvents)) {
    *out = This;
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE SinkAddRef(IEvents* This) { (void)This; return 2; }
static ULONG STDMETHODCALLTYPE SinkRelease(IEvents* This) { (void)This; return 1; }

/* The driver calls the sink through its virtual table only. */
static HRESULT STDMETHODCALLTYPE Unexpected(void) {
  Fail("a request other than RCode", E_NOTIMPL);
  return E_NOTIMPL;
}

static HRESULT STDMETHODCALLTYPE SinkRCode(IEvents* This, LONG Addr, unsigned char RegType,
                                           unsigned char RegSign, BSTR Quantity, BSTR Code,
                                           unsigned char Operator, VARIANT_BOOL Commit,
                                           VARIANT_BOOL Rollback, unsigned char* Result,
                                           BSTR* WareName, BSTR* Price, unsigned char* Department,
                                           unsigned char* Tax1, unsigned char* Tax2,
                                           unsigned char* Tax3, unsigned char* Tax4) {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier;
  const char* apartment = "none";
  (void)This, (void)RegType, (void)Operator, (void)Commit, (void)Rollback;
  if (SUCCEEDED(CoGetApartmentType(&type, &qualifier)))
    apartment = type == APTTYPE_STA || type == APTTYPE_MAINSTA ? "single" : "multi";
  printf("RCode thread %s apartment %s address %ld sign %u code %ls quantity %ls\n",
         GetCurrentThreadId() == MainThread ? "main" : "other", apartment, (long)Addr, RegSign,
         Code, Quantity);
  *Result = 0;
  *WareName = SysAllocString(L"Petrol 95");
  *Price = SysAllocString(L"4250");
  *Department = 3;
  *Tax1 = 1;
  *Tax2 = *Tax3 = *Tax4 = 0;
  InterlockedIncrement(&Calls);
  return S_OK;
}

static IEventsVtbl SinkVtbl;
static IEvents Sink = {&SinkVtbl};

typedef HRESULT(STDMETHODCALLTYPE* TSlot)(void);

static void MakeSink(void) {
  TSlot* slots = (TSlot*)&SinkVtbl;
  size_t i;
  for (i = 0; i < sizeof SinkVtbl / sizeof *slots; ++i) slots[i] = Unexpected;
  SinkVtbl.QueryInterface = SinkQueryInterface;
  SinkVtbl.AddRef = SinkAddRef;
  SinkVtbl.Release = SinkRelease;
  SinkVtbl.RCode = SinkRCode;
}

/* Runs the apartment's messages (the calls COM carries into it) for ms. */
static void Pump(DWORD ms) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (GetTickCount() - start < ms) {
    MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

int main(int argc, char** argv) {
  IPortSettings* port = NULL;
  IConnectionPointContainer* container = NULL;
  IConnectionPoint* point = NULL;
  DWORD cookie = 0, waited;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  HRESULT hr;

  if (argc != 2) {
    fprintf(stderr, "usage: %s <port number>\n", argv[0]);
    return 2;
  }
  MakeSink();
  MainThread = GetCurrentThreadId();
  if (FAILED(hr = CoInitialize(NULL))) Fail("CoInitialize", hr);
  hr = CoCreateInstance(&CLSID_Port, NULL, CLSCTX_INPROC_SERVER, &IID_IPortSettings, (void**)&port);
  if (FAILED(hr) || !port) {
    Fail("CoCreateInstance", hr);
    return 1;
  }
  if (FAILED(hr = IPortSettings_QueryInterface(port, &IID_IConnectionPointContainer, (void**)&container)) ||
      FAILED(hr = IConnectionPointContainer_FindConnectionPoint(container, &IID_IEvents, &point)) ||
      FAILED(hr = IConnectionPoint_Advise(point, (IUnknown*)&Sink, &cookie))) {
    Fail("connecting the sink", hr);
    return 1;
  }
  if (FAILED(hr = IPortSettings_put_PortNumber(port, atol(argv[1])))) Fail("PortNumber", hr);
  if (FAILED(hr = IPortSettings_put_DeviceEnabled(port, VARIANT_TRUE))) Fail("DeviceEnabled", hr);
  if (FAILED(hr = IPortSettings_get_DeviceEnabled(port, &enabled)) || enabled != VARIANT_TRUE)
    Fail("opening the port", hr);

  /* Until the request has come, then long enough for its reply to go out. */
  for (waited = 0; Calls == 0 && waited < 60000; waited += 100) Pump(100);
  if (Calls == 0) Fail("waiting for the register's request", E_FAIL);
  Pump(1500);

  if (FAILED(hr = IConnectionPoint_Unadvise(point, cookie))) Fail("Unadvise", hr);
  IPortSettings_put_DeviceEnabled(port, VARIANT_FALSE);
  IConnectionPoint_Release(point);
  IConnectionPointContainer_Release(container);
  IPortSettings_Release(port);
  CoUninitialize();
  return Failures > 0;
}
