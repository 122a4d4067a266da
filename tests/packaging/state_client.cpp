// A C++ client as an integrator builds it against the installed package:
// early-bound through the type library's header, it creates the driver,
// opens port N and reads the register's state. Exit status 0 when the state
// was read.
#include <cstdio>
#include <cstdlib>

#include "driver/automation/ZelvoDrv_TLB.h"

using namespace ZelvoDrv_TLB;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <port number>\n", argv[0]);
    return 2;
  }
  OleCheck(CoInitialize(nullptr));
  int status = 1;
  try {
    TComPtr<IZelvo> drv = CoZelvo::Create();
    OleCheck(drv->put_PortNumber(std::atoi(argv[1])));
    OleCheck(drv->put_DeviceEnabled(VARIANT_TRUE));
    TComPtr<IECRState> state;
    OleCheck(drv->get_ECRState(state.Put()));
    LONG result = -1, op = 0;
    OleCheck(state->Read(&result));
    OleCheck(state->get_Operator(&op));
    std::printf("ECRState.Read: %ld, operator %ld\n", static_cast<long>(result), static_cast<long>(op));
    status = result == 0 ? 0 : 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
  }
  CoUninitialize();
  return status;
}
