#pragma once
// The driver as the client sees it: the automation runtime for the thread,
// the driver object created by program identifier, and the checks that turn
// its result codes and failing calls into ECliError.
#include <optional>
#include <stdexcept>
#include <string>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/Com.h"

namespace cliDriver {

using namespace ZelvoDrv_TLB;

inline const char* const DriverProgId = "Addin.Zelvo";
inline const char* const PortProgId = "Addin.Port";

// A non-zero result: printed as "(code) description", exit status 1.
class ECliError : public std::runtime_error {
public:
  ECliError(long code, const std::string& utf8Description);
  long Code;
  std::string Description;  // UTF-8
};

// The runtime for the calling thread, for as long as this lives.
class TComInit {
public:
  TComInit();
  ~TComInit();
  TComInit(const TComInit&) = delete;
  TComInit& operator=(const TComInit&) = delete;
};

// A BSTR as UTF-8 text and as the 8-bit bytes it carries.
std::string Utf8Of(BSTR text);
// Creates an object of a class given by program identifier and gives its
// interface iid (one reference).
void* CreateObject(const std::string& progId, REFIID iid);
// The same as a counted reference to I.
template <class I>
TComPtr<I> CreateByProgId(const std::string& progId);
// Raises ECliError for a failing HRESULT of a call that leaves error
// information (the call's own description, else the system's).
void CheckHr(HRESULT hr);

// What the command line asks of the current device for this run only.
struct TSelection {
  std::optional<int> Device;   // logical device number
  std::optional<int> Port, Baud, Address, Repeat;
  std::optional<bool> Fuel;
  bool HasOverrides() const { return Port || Baud || Address || Fuel; }
};

class TZelvo {
public:
  // Creates "Addin.Zelvo"; failures of its members fail the calls
  // (HandleExceptions false) so that no getter passes a wrong value.
  TZelvo();
  TZelvo(const TZelvo&) = delete;
  TZelvo& operator=(const TZelvo&) = delete;

  IZelvo* operator->() const { return FDriver.Get(); }
  IZelvo* Get() const { return FDriver.Get(); }

  // A failing HRESULT of a driver member: the driver's result code and
  // description when the failure was recorded there.
  void Check(HRESULT hr) const;
  // A non-zero result code: ECliError with the driver's description.
  void CheckResult(long code) const;

  // Runs a member whose last parameter is its result code; returns the code.
  template <class F>
  LONG Call(F&& member) const {
    LONG code = 0;
    Check(member(&code));
    return code;
  }
  // As Call, and a non-zero code raises.
  template <class F>
  void Run(F&& member) const {
    CheckResult(Call(std::forward<F>(member)));
  }

  template <class I, class T>
  T Get(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(T*)) const {
    T value{};
    Check((object->*getter)(&value));
    return value;
  }
  // A text property as UTF-8.
  template <class I>
  std::string Text(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(BSTR*)) const {
    TBStr value;
    Check((object->*getter)(value.Put()));
    return Utf8Of(value.Get());
  }
  // A text property as the 8-bit bytes it carries (dump blocks).
  template <class I>
  std::string Bytes(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(BSTR*)) const {
    TBStr value;
    Check((object->*getter)(value.Put()));
    return value.ToAnsi();
  }
  template <class I>
  TComPtr<I> Sub(HRESULT (STDMETHODCALLTYPE IZelvo::*getter)(I**)) const {
    TComPtr<I> object;
    Check((FDriver.Get()->*getter)(object.Put()));
    if (!object) throw ECliError(E_POINTER, "no sub-object");
    return object;
  }

  // Selects the device and applies the overrides (in memory only: the
  // commands that commit the device list take no selection).
  void Select(const TSelection& selection);
  // Opens the port with the current device's settings.
  void Enable();

private:
  // The driver's 8-bit description of code as UTF-8; a port the user may not
  // open (-3) adds how to get access.
  std::string Describe(long code, const std::string& description) const;

  TComPtr<IZelvo> FDriver;
};

template <class I>
TComPtr<I> CreateByProgId(const std::string& progId) {
  TComPtr<I> object;
  object.Attach(static_cast<I*>(CreateObject(progId, I::Iid)));
  return object;
}

}  // namespace cliDriver
