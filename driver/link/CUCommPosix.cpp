/*
 * Joins one descriptor and an eventfd in an epoll, and adapts a write call to what the output
 * queue expects. WakeUp adds to the eventfd's counter, which ends the wait under way or else the
 * next one, and Wait reads it back to zero. Wake-ups before that read merge into one.
 */
#include "driver/link/CUCommPosix.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace CUCommPosix {

bool HungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  // The zero timeout makes this a look, not a wait.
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
    // Saved before close can overwrite it. The destructor does not run when the constructor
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
  // An interrupted wait returns like a timeout, with nothing set.
  if (n < 0 && errno != EINTR) ready.Failure = errno;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == FWake) {
      std::uint64_t count;
      // The eventfd is level-triggered: left unread, it would end every later wait at once.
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
  // Modifying the entry makes epoll check readiness anew, so room that appeared before the switch
  // still ends the next wait.
  epoll_ctl(FPoll, EPOLL_CTL_MOD, FFd, &line);
  FOutput = on;
}

void TPoll::Forget() { epoll_ctl(FPoll, EPOLL_CTL_DEL, FFd, nullptr); }

CUCommOutput::TOutput::TSend Sender(std::function<ssize_t(const char* bytes, std::size_t count)> write) {
  return [write = std::move(write)](const char* bytes, std::size_t count, int& error) -> long long {
    while (true) {
      const ssize_t n = write(bytes, count);
      if (n >= 0) return n;
      if (errno == EAGAIN) return 0;
      if (errno != EINTR) {
        error = errno;
        return -1;
      }
    }
  };
}

}  // namespace CUCommPosix
