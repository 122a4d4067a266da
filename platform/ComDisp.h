#pragma once
// Late binding by name through IDispatch, for scripts and the command-line
// client: get and put a property and call a method with VARIANT arguments.
//   TComPtr<IDispatch> drv = CreateOleObject("Addin.Zelvo");
//   LONG code = OleGetProperty(drv.Get(), "ResultCode").AsInteger();
//   OleSetProperty(drv.Get(), "ECRAddress", TOleVariant(LONG(2)));
//   TOleVariant r = OleCallMethod(drv.Get(), "SetPoint", {TOleVariant(LONG(1))});
// A failure raises EOleException with the callee's error information
// (description, source, its HRESULT), or EOleSysError for a failure of the
// dispatch itself (DISP_E_UNKNOWNNAME, DISP_E_BADPARAMCOUNT, ...), its text
// naming the member.
#include <string>
#include <vector>
#include "platform/OleAuto.h"

DISPID OleGetDispId(IDispatch* object, const std::string& name);
TOleVariant OleGetProperty(IDispatch* object, const std::string& name);
void OleSetProperty(IDispatch* object, const std::string& name, const TOleVariant& value);
TOleVariant OleCallMethod(IDispatch* object, const std::string& name,
                          const std::vector<TOleVariant>& args = {});

// The HRESULT forms: the error information of a failure in excepInfo (when
// given; the caller clears it with ClearExcepInfo).
HRESULT DispGetProperty(IDispatch* object, const std::string& name, VARIANT* result,
                        EXCEPINFO* excepInfo);
HRESULT DispSetProperty(IDispatch* object, const std::string& name, const VARIANT& value,
                        EXCEPINFO* excepInfo);
HRESULT DispCallMethod(IDispatch* object, const std::string& name,
                       const std::vector<TOleVariant>& args, VARIANT* result,
                       EXCEPINFO* excepInfo);
