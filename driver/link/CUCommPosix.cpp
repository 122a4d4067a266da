/*
 * Lets an event thread sleep on one descriptor while other threads write to it. TOutput sends
 * bytes at once when nothing is queued and keeps what the descriptor refuses for a later Flush,
 * under one lock. AwaitOutput then chooses what ends the next wait: room for more output, or a
 * time after which to look whether the device's own buffer has emptied.
 */
#include "driver/link/CUCommPosix.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>


namespace CUCommPosix {

bool HungUp(int fd) {
  // POLLHUP and POLLERR are reported unasked; only POLLRDHUP has to be requested. The zero timeout
  // makes this a look, not a wait.
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

TPoll::TPoll(int fd) : FFd(fd) {
  FPoll = epoll_create1(EPOLL_CLOEXEC);
  FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = FWake;
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET;
  line.data.fd = FFd;
  if (FPoll < 0 || FWake < 0 || epoll_ctl(FPoll, EPOLL_CTL_ADD, FWake, &wake) != 0 ||
      epoll_ctl(FPoll, EPOLL_CTL_ADD, FFd, &line) != 0) {
    // Saved first, since close may overwrite errno. The destructor does not run when a constructor
    // throws, so both descriptors are closed here.
    int err = errno;
    if (FPoll >= 0) close(FPoll);
    if (FWake >= 0) close(FWake);
    CUCommDevice::RaiseOSError(err);
  }
}

TPoll::~TPoll() {
  close(FPoll);
  close(FWake);
}

TPoll::TReady TPoll::Wait(int timeoutMs) {
  TReady ready;
  epoll_event events[2];
  int n = epoll_wait(FPoll, events, 2, timeoutMs);
  // An interrupted wait returns an empty TReady, just as a timeout does.
  if (n < 0 && errno != EINTR) ready.Failure = errno;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == FWake) {
      std::uint64_t count;
      // Reading resets the eventfd counter; left set, it would end every later wait at once.
      // Several WakeUps before this read count as one.
      [[maybe_unused]] ssize_t r = read(FWake, &count, sizeof count);
    } else {
      ready.Input = ready.Input || (events[i].events & EPOLLIN) != 0;
      ready.Hangup = ready.Hangup || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
    }
  }
  return ready;
}

void TPoll::WakeUp() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
}

void TPoll::WatchOutput(bool on) {
  if (on == FOutput) return;
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET;
  if (on) line.events |= EPOLLOUT;
  line.data.fd = FFd;
  // Modifying the entry makes epoll check readiness again, so room that appeared after the last
  // refused send is still reported.
  epoll_ctl(FPoll, EPOLL_CTL_MOD, FFd, &line);
  FOutput = on;
}

void TPoll::Forget() { epoll_ctl(FPoll, EPOLL_CTL_DEL, FFd, nullptr); }

void TOutput::Write(const std::string& bytes, bool data) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FLost) CUCommDevice::RaiseOSError(EIO);
  std::size_t taken = 0;
  // Sending directly past waiting bytes would break their order, so new bytes then go behind them.
  if (FPending.empty()) {
    ssize_t n = FSend(bytes.data(), bytes.size());
    if (n < 0 && errno != EAGAIN && errno != EINTR) CUCommDevice::RaiseOSError(errno);
    taken = n < 0 ? 0 : static_cast<std::size_t>(n);
  }
  // If 4 of 10 bytes were taken, the last 6 wait here; after EAGAIN or EINTR all 10 do.
  FPending.append(bytes, taken, std::string::npos);
  FWritten = FWritten || data;
}

bool TOutput::Flush(int& error) {
  std::lock_guard<std::mutex> lock(FLock);
  while (!FPending.empty()) {
    ssize_t n = FSend(FPending.data(), FPending.size());
    if (n < 0) {
      if (errno == EAGAIN) return true;
      if (errno == EINTR) continue;
      error = errno;
      FPending.clear();
      return false;
    }
    FPending.erase(0, static_cast<std::size_t>(n));
  }
  return false;
}

int TOutput::Drain(const std::function<int()>& remainingMs) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FWritten) return -1;
  int remaining = remainingMs();
  // Cleared at 0, so the emptied buffer is reported once until data is written again.
  if (remaining == 0) FWritten = false;
  return remaining;
}

void TOutput::Lose() {
  std::lock_guard<std::mutex> lock(FLock);
  FLost = true;
  FPending.clear();
  FWritten = false;
}

bool TOutput::Lost() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLost;
}

void LoseDevice(TPoll& poll, TOutput& output, CUCommDevice::TLineEvents& found) {
  poll.Forget();
  output.Lose();
  found.Events.Include(CUCommTyp::evError);
  found.Errors.Include(CUCommTyp::ceDeviceLost);
}

int AwaitOutput(TPoll& poll, TOutput& output, bool pending, const std::function<int()>& remainingMs,
                CUCommDevice::TLineEvents& found) {
  poll.WatchOutput(pending);
  if (pending) return -1;
  const int drain = output.Drain(remainingMs);
  if (drain == 0) found.Events.Include(CUCommTyp::evTxEmpty);
  // No event tells when the device's buffer empties, so a positive time becomes the next wait's
  // limit.
  return drain > 0 ? drain : -1;
}

}  // namespace CUCommPosix
