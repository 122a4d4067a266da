// zelvo-shoot properties|about STEP...: opens the driver's property frame
// (ShowProperties) or its About box through the registry, as a client with
// a Qt application of its own, and runs the steps (tools/shoot/untShoot.h)
// in the windows. Exit status 0 when all steps ran, 1 when one failed, 2 for
// a wrong command line or a driver that cannot be created.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/Com.h"
#include "driver/automation/ZelvoDrv_TLB.h"
#include "tools/shoot/untShoot.h"

namespace {

std::string ErrorText() {
  TComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return "no error information";
  TBStr description;
  info->GetDescription(description.Put());
  return AnsiToUtf8(description.ToAnsi());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "properties") != 0 && std::strcmp(argv[1], "about") != 0)) {
    std::fprintf(stderr, "usage: zelvo-shoot properties|about STEP...\n");
    return 2;
  }
  QApplication app(argc, argv);
  QStringList steps;
  for (int i = 2; i < argc; ++i) steps << QString::fromLocal8Bit(argv[i]);

  CoInitialize(nullptr);
  int status = 2;
  {
    TComPtr<ZelvoDrv_TLB::IZelvo> driver;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Addin.Zelvo", &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ZelvoDrv_TLB::IID_IZelvo,
                            driver.PutVoid());
    if (FAILED(hr)) {
      std::fprintf(stderr, "zelvo-shoot: the driver: %s\n", ErrorText().c_str());
    } else {
      status = -1;
      untShoot::Run(steps, [&status](int s) { status = s; });
      driver->put_HandleExceptions(VARIANT_FALSE);
      LONG unused = 0;
      hr = std::strcmp(argv[1], "properties") == 0 ? driver->ShowProperties(&unused)
                                                   : driver->AboutBox();
      if (FAILED(hr)) {
        std::fprintf(stderr, "zelvo-shoot: %s\n", ErrorText().c_str());
        status = 2;
      }
      // The window may close before the last steps have run.
      while (status < 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
  }
  CoUninitialize();
  return status;
}
