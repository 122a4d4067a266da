#pragma once
// Threads and time over the standard library.
#include <condition_variable>
#include <cstdint>
#include <mutex>

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A manual-reset event. Destroy() (or the destructor) wakes every waiter with
// wrAbandoned, and every later wait answers wrAbandoned at once.
class TEvent {
public:
  explicit TEvent(bool initialState = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(std::uint32_t timeoutMs);
  void Destroy();

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignaled;
  bool FDestroyed = false;
  int FWaiters = 0;
};

#ifdef _WIN32
// INFINITE, GetTickCount, GetTickCount64 and Sleep are the system's.
#include "platform/SystemHeaders.h"
#else
constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start, monotonic, wrapping like the Win32 call.
std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();
void Sleep(std::uint32_t ms);
#endif
