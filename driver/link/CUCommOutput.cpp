/*
 * Bytes go straight to the device while the queue is empty and behind it otherwise, so writers and
 * the flushing thread keep one order. A single mutex covers the queue and both flags and stays
 * held across each send. Once Lose has run, nothing is queued again.
 */
#include "driver/link/CUCommOutput.h"

#include <cerrno>

namespace CUCommOutput {

void TOutput::Write(const std::string& bytes, bool data) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FLost) CUCommDevice::RaiseOSError(EIO);
  std::size_t taken = 0;
  if (FPending.empty()) {
    int error = 0;
    const long long n = FSend(bytes.data(), bytes.size(), error);
    // FRaise never returns, so a negative n cannot reach the cast.
    if (n < 0) FRaise(error);
    taken = static_cast<std::size_t>(n);
  }
  // With 4 of 10 bytes taken, the last 6 wait; with all taken, nothing is appended.
  FPending.append(bytes, taken, std::string::npos);
  FWritten = FWritten || data;
}

void TOutput::Queue(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FLost) FPending += bytes;
}

bool TOutput::Flush(int& error) {
  std::lock_guard<std::mutex> lock(FLock);
  while (!FPending.empty()) {
    const long long n = FSend(FPending.data(), FPending.size(), error);
    if (n < 0) {
      FPending.clear();
      return false;
    }
    // Full for now: the caller must flush again later.
    if (n == 0) return true;
    FPending.erase(0, static_cast<std::size_t>(n));
  }
  return false;
}

std::size_t TOutput::Waiting() {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending.size();
}

int TOutput::Settle(const std::function<int()>& remainingMs, CUCommDevice::TLineEvents& found) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FWritten) return -1;
  const int remaining = remainingMs();
  if (remaining > 0) return remaining;
  // Cleared so that evTxEmpty is reported once, not at every later call.
  FWritten = false;
  found.Events.Include(CUCommTyp::evTxEmpty);
  return -1;
}

void TOutput::Lose(CUCommDevice::TLineEvents& found) {
  std::lock_guard<std::mutex> lock(FLock);
  FLost = true;
  FPending.clear();
  FWritten = false;
  found.Events.Include(CUCommTyp::evError);
  found.Errors.Include(CUCommTyp::ceDeviceLost);
}

bool TOutput::Lost() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLost;
}

}  // namespace CUCommOutput
