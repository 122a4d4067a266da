/*
 * A C client as an integrator builds it against the installed package: it
 * creates "Addin.Zelvo" by program identifier, opens port N and reads the
 * register's state through IDispatch. Prints the result code and the
 * operator; exit status 0 when the state was read.
 */
#include <stdio.h>
#include <stdlib.h>

#include "platform/zelvo_com.h"

static DISPID IdOf(IDispatch* disp, const OLECHAR* name) {
  LPOLESTR names[1] = {(LPOLESTR)name};
  DISPID id = DISPID_UNKNOWN;
  disp->lpVtbl->GetIDsOfNames(disp, &IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

static HRESULT Call(IDispatch* disp, const OLECHAR* name, WORD flags, VARIANT* arg, VARIANT* result) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {arg, flags == DISPATCH_PROPERTYPUT ? &named : NULL, arg ? 1 : 0,
                       flags == DISPATCH_PROPERTYPUT ? 1 : 0};
  if (result) VariantInit(result);
  return disp->lpVtbl->Invoke(disp, IdOf(disp, name), &IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              result, NULL, NULL);
}

int main(int argc, char** argv) {
  CLSID clsid;
  IDispatch* drv = NULL;
  VARIANT arg, state, result, op;
  int status = 1;

  if (argc != 2) {
    fprintf(stderr, "usage: %s <port number>\n", argv[0]);
    return 2;
  }
  if (CoInitialize(NULL) != S_OK || CLSIDFromProgID(u"Addin.Zelvo", &clsid) != S_OK ||
      CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&drv) != S_OK) {
    fprintf(stderr, "cannot create Addin.Zelvo\n");
    return 1;
  }
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = atoi(argv[1]);
  Call(drv, u"PortNumber", DISPATCH_PROPERTYPUT, &arg, NULL);
  arg.vt = VT_BOOL;
  arg.boolVal = VARIANT_TRUE;
  Call(drv, u"DeviceEnabled", DISPATCH_PROPERTYPUT, &arg, NULL);
  if (Call(drv, u"ECRState", DISPATCH_PROPERTYGET, NULL, &state) == S_OK && state.vt == VT_DISPATCH) {
    if (Call(state.pdispVal, u"Read", DISPATCH_METHOD, NULL, &result) == S_OK && result.vt == VT_I4 &&
        Call(state.pdispVal, u"Operator", DISPATCH_PROPERTYGET, NULL, &op) == S_OK) {
      VariantChangeType(&op, &op, 0, VT_I4);
      printf("ECRState.Read: %ld, operator %ld\n", (long)result.lVal, (long)op.lVal);
      status = result.lVal == 0 ? 0 : 1;
    }
    VariantClear(&state);
  }
  drv->lpVtbl->Release(drv);
  CoUninitialize();
  return status;
}
