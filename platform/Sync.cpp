#include "platform/Sync.h"

#include <chrono>
#include <thread>

TEvent::TEvent(bool initialState) : FSignaled(initialState) {}

TEvent::~TEvent() {
  Destroy();
  // Waiters still inside WaitFor touch the members; let them leave first.
  std::unique_lock<std::mutex> lock(FLock);
  FCond.wait(lock, [this] { return FWaiters == 0; });
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSignaled = true;
  }
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  const auto ready = [this] { return FSignaled || FDestroyed; };
  // Counted before the wait releases the lock, so the destructor sees every waiter already
  // blocked.
  ++FWaiters;
  if (timeoutMs == INFINITE) {
    FCond.wait(lock, ready);
  } else {
    FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  --FWaiters;
  // Taken from the flags, not the wait's outcome: destruction outranks a signal, and a signal set
  // right at the deadline still counts.
  const TWaitResult result = FDestroyed  ? TWaitResult::wrAbandoned
                             : FSignaled ? TWaitResult::wrSignaled
                                         : TWaitResult::wrTimeout;
  if (FDestroyed) FCond.notify_all();  // the destructor may wait for the last one
  return result;
}

void TEvent::Destroy() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FDestroyed = true;
  }
  FCond.notify_all();
}

#ifndef _WIN32
std::uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits: 4294967301 ms gives 5.
std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
#endif
