/*
 * Shared helpers of the device backends: tracing and raising port errors, and waiting for written
 * bytes to leave before a close.
 */
#include "driver/link/CUCommDevice.h"

#include <system_error>

#include "driver/commands/untError.h"
#include "platform/Sync.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace CUCommDevice {

void RaiseUnavailable(const std::string& port, const std::string& target, const std::string& reason,
                      const std::string& text) {
  OutputDebugString(Format("%s (%s) unavailable: %s", port.c_str(), target.c_str(), reason.c_str()));
  if (!text.empty()) untError::RaisePortUnavailable(text);
  untError::RaiseError(untError::errPortUnavailable);
}

long AwaitOutput(const std::function<long()>& remaining) {
  constexpr int StepMs = 5;
  long left = remaining();
  for (int still = 0; left > 0 && still < StallMs; still += StepMs) {
    Sleep(StepMs);
    const long now = remaining();
    // The loop's increment brings this to 0, so any change in the count restarts the full StallMs:
    // 100 unchanged polls of 5 ms end the wait.
    if (now != left) still = -StepMs;
    left = now;
  }
  return left;
}

std::string ErrnoText(int err) { return std::generic_category().message(err); }

void RaiseOSError(int err) { untError::RaisePortFailure(err); }

}  // namespace CUCommDevice
