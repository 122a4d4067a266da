// The stored settings image comes from a container: any bytes either read
// or are refused with EReadError, and an image that reads writes back to an
// image that reads to the same one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/automation/cuAxUtil.h"

using namespace cuAxUtil;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  TSaveZelvoDevices devices;
  try {
    ReadComponentImage(image, devices);
  } catch (const EReadError&) {
    return 0;
  }
  const std::string written = WriteComponentImage(devices);
  TSaveZelvoDevices again;
  ReadComponentImage(written, again);
  if (WriteComponentImage(again) != written) std::abort();
  TSaveZelvoDevices copy;
  AssignComponent(devices, copy);
  if (WriteComponentImage(copy) != written) std::abort();
  return 0;
}
