#pragma once
// The driver object as a 1C:Enterprise add-in: class Zelvo with the host's
// IInitDone and ILanguageExtender added. The host sees a fixed part of
// IZelvo under English and Russian names; results reach its scripts through
// the ResultCode and ResultDescription properties, never as failures.
#include <memory>

#include "driver/automation/AddinIntf.h"
#include "driver/automation/AddinTyp.h"
#include "driver/automation/oleMain.h"

namespace ole1C {

class Tole1C
    : public TImplements<oleMain::ToleMain, AddinIntf::IInitDone, AddinIntf::ILanguageExtender> {
public:
  // Stops the driver object's events before anything of the object goes.
  ~Tole1C() override;

  // Every member answers S_OK, or S_FALSE when it did not do what was asked.

  // ---- IInitDone
  HRESULT STDMETHODCALLTYPE Init(IDispatch* connection) override;
  HRESULT STDMETHODCALLTYPE Done() override;
  HRESULT STDMETHODCALLTYPE GetInfo(SAFEARRAY** info) override;

  // ---- ILanguageExtender
  HRESULT STDMETHODCALLTYPE RegisterExtensionAs(BSTR* extensionName) override;
  HRESULT STDMETHODCALLTYPE GetNProps(LONG* count) override;
  HRESULT STDMETHODCALLTYPE FindProp(BSTR name, LONG* number) override;
  HRESULT STDMETHODCALLTYPE GetPropName(LONG number, LONG alias, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetPropVal(LONG number, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE SetPropVal(LONG number, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE IsPropReadable(LONG number, BOOL* flag) override;
  HRESULT STDMETHODCALLTYPE IsPropWritable(LONG number, BOOL* flag) override;
  HRESULT STDMETHODCALLTYPE GetNMethods(LONG* count) override;
  HRESULT STDMETHODCALLTYPE FindMethod(BSTR name, LONG* number) override;
  HRESULT STDMETHODCALLTYPE GetMethodName(LONG number, LONG alias, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetNParams(LONG number, LONG* count) override;
  HRESULT STDMETHODCALLTYPE GetParamDefValue(LONG method, LONG param, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE HasRetVal(LONG number, BOOL* flag) override;
  HRESULT STDMETHODCALLTYPE CallAsProc(LONG number, SAFEARRAY** params) override;
  HRESULT STDMETHODCALLTYPE CallAsFunc(LONG number, VARIANT* result, SAFEARRAY** params) override;

private:
  const AddinTyp::TAddinProps& Props();
  const AddinTyp::TAddinMethods& Methods();
  // Runs a call of a driver member: a failure it reports or raises is
  // recorded on the driver object (HandleException) and gives S_FALSE.
  template <class F>
  HRESULT CallMember(F&& call);
  // The member behind a property, as the table's variant type; its write
  // from the host's value converted to the member's type.
  HRESULT ReadMember(LONG id, VARIANT& value);
  HRESULT WriteMember(LONG id, const VARIANT& value);

  std::unique_ptr<AddinTyp::TAddinProps> FProps;
  std::unique_ptr<AddinTyp::TAddinMethods> FMethods;
};

}  // namespace ole1C
