#pragma once
// The Port object (class Port, interface IPortSettings): listens on an ECR's
// serial line in petrol mode and passes the ECR's requests to the client's
// IEvents sink, whose answers go back to the ECR. It has its own link driver
// and device list, independent of any driver object, and never writes the
// registry.
#include <memory>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/Com.h"

namespace untDevice {
class TDrvDevice;
}
namespace untDriver {
class TDriver;
}
namespace untEvents {
class TEvents;
}

namespace olePort {

class TolePort
    : public TAutoObject<ZelvoDrv_TLB::IPortSettings, IConnectionPointContainer> {
public:
  TolePort();
  // Detaches the request hook and closes the port before anything else
  // goes: the event thread may be dispatching.
  ~TolePort() override;

  void Initialize() override;

  // ---- IPortSettings: the current device's settings; they take effect at
  // the next opening.
  HRESULT STDMETHODCALLTYPE get_PortNumber(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_PortNumber(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_BaudRate(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_BaudRate(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceEnabled(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_DeviceEnabled(VARIANT_BOOL Value) override;

  // ---- IConnectionPointContainer: one point, IEvents, one sink.
  ZELVO_CONNECTION_POINT_CONTAINER(FConnectionPoints)

protected:
  // A client may drop its last reference inside an event handler, on the
  // port's event thread, which the destructor must wait for.
  bool MustDestroyElsewhere() const override;

private:
  untDriver::TDriver& Driver();
  untDevice::TDrvDevice& CurrentDevice();
  // A sink connects: requests go to a dispatcher on it; disconnects: the
  // hook is cleared, then the dispatcher let go.
  void EventsConnect(IUnknown* sink, bool connecting);

  std::unique_ptr<TConnectionPoints> FConnectionPoints;
  // Shared with the request hook, so that a dispatch under way keeps it (and
  // the sink) until it returns.
  std::shared_ptr<untEvents::TEvents> FEvents;
  std::unique_ptr<untDriver::TDriver> FDriver;
};

}  // namespace olePort
