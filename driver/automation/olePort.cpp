#include "driver/automation/olePort.h"

#include "driver/automation/ZelvoDrv.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "driver/requests/untEvents.h"

namespace olePort {

using namespace ZelvoDrv_TLB;

TolePort::TolePort() = default;

TolePort::~TolePort() {
  if (FDriver) FDriver->Shutdown();
}

bool TolePort::MustDestroyElsewhere() const { return FDriver && FDriver->InEventThread(); }

void TolePort::Initialize() {
  FConnectionPoints = std::make_unique<TConnectionPoints>(*this);
  FConnectionPoints->CreateConnectionPoint(
      IID_IEvents, 1, [this](IUnknown* sink, bool connecting) { EventsConnect(sink, connecting); });
}

untDriver::TDriver& TolePort::Driver() {
  if (!FDriver) FDriver = std::make_unique<untDriver::TDriver>();
  return *FDriver;
}

untDevice::TDrvDevice& TolePort::CurrentDevice() { return Driver().Devices().Current(); }

void TolePort::EventsConnect(IUnknown* sink, bool connecting) {
  if (connecting) {
    // The point hands over the sink's IEvents.
    auto events = std::make_shared<untEvents::TEvents>(static_cast<IEvents*>(sink));
    Driver().SetOnRequest([events](untDriver::TCustomDriver*, untECRCmd::TEcrCmd& request) {
      events->Dispatch(request);
    });
    FEvents = std::move(events);
  } else {
    Driver().SetOnRequest(nullptr);
    FEvents.reset();
  }
}

HRESULT TolePort::get_PortNumber(LONG* Value) {
  if (!Value) return E_POINTER;
  return SafeCall([&] { *Value = CurrentDevice().PortNumber(); });
}

HRESULT TolePort::put_PortNumber(LONG Value) {
  return SafeCall([&] { CurrentDevice().SetPortNumber(Value); });
}

HRESULT TolePort::get_BaudRate(LONG* Value) {
  if (!Value) return E_POINTER;
  return SafeCall([&] { *Value = CurrentDevice().BaudRate(); });
}

HRESULT TolePort::put_BaudRate(LONG Value) {
  return SafeCall([&] { CurrentDevice().SetBaudRate(Value); });
}

HRESULT TolePort::get_DeviceEnabled(VARIANT_BOOL* Value) {
  if (!Value) return E_POINTER;
  return SafeCall([&] { *Value = Driver().Enabled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TolePort::put_DeviceEnabled(VARIANT_BOOL Value) {
  return SafeCall([&] { Driver().SetEnabled(Value != VARIANT_FALSE); });
}

namespace {

// The sink is called on the port's event thread, which is in the
// multithreaded apartment: the object lives there too, so that a client in a
// single-threaded apartment gets proxies, its sink reaches the object as a
// proxy and each event is carried into the client's apartment (whose thread
// must then pump messages). A client in the multithreaded apartment is
// called directly.
const ZelvoDrv::TStartupStep PortStep(ZelvoDrv::ssPort, [] {
  RegisterComFactory<TolePort>(CLSID_Port, "Port", "", TThreadingModel::tmFree);
});

}  // namespace

}  // namespace olePort
