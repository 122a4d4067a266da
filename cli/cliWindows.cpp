/*
 * Runs the driver's window calls through the context's driver object, passing each HRESULT to
 * Check, and reports the current device after the property page.
 */
#include "cli/cliWindows.h"

namespace cliWindows {

using cliDriver::TZelvo;
using namespace ZelvoDrv_TLB;

void Properties(cliContext::TContext& c) {
  TZelvo& z = c.Driver();
  LONG unused = 0;
  z.Check(z->ShowProperties(&unused));
  // These reads must follow the ShowProperties call: taken earlier, they would miss a device
  // switched on the page.
  c.Report()
      .Section("device", "Текущее устройство")
      .Add("DeviceNumber", "Номер", z.Get(z.Get(), &IZelvo::get_CurrentDeviceNumber))
      .Add("DeviceName", "Название", z.Text(z.Get(), &IZelvo::get_CurrentDeviceName))
      .Add("PortNumber", "Номер порта", z.Get(z.Get(), &IZelvo::get_PortNumber))
      .Add("BaudRate", "Скорость обмена", z.Get(z.Get(), &IZelvo::get_BaudRate))
      .Add("ECRAddress", "Сетевой адрес ККМ", z.Get(z.Get(), &IZelvo::get_ECRAddress))
      .Add("Fuel", "Бензиновый режим", z.Get(z.Get(), &IZelvo::get_Fuel) != VARIANT_FALSE);
}

void About(cliContext::TContext& c) {
  TZelvo& z = c.Driver();
  z.Check(z->AboutBox());
}

}  // namespace cliWindows
