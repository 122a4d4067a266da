/*
 * Refuses every network port through RaiseUnavailable without opening anything; the last argument
 * is unused.
 */
#include "driver/link/CUCommNetWin32.h"

namespace CUCommDevice {

std::unique_ptr<TCommDevice> OpenNetworkDevice(const std::string& port, const std::string& url, int) {
  RaiseUnavailable(port, url, "network ports are not available on this system yet");
}

}  // namespace CUCommDevice
