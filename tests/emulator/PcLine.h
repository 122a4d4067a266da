/*
 * Turns the bytes of a non-blocking descriptor into a queue of frames with arrival times. Receive
 * polls, reads a chunk, stamps it and feeds it byte by byte to the receiver, whose callback queues
 * each finished frame. There is no background reading: bytes wait in the line until Receive or
 * ReceiveAll is called.
 */
#pragma once
// The PC's end of an emulated line for frame-level tests: the slave of the
// emulator's pseudo-terminal in raw mode, frames in and out through the
// link's codec.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/link/untECR.h"
#include "emulator/EmuLine.h"

namespace PcLine {

using Clock = std::chrono::steady_clock;

struct TReceived {
  untECR::TRawFrame Frame;
  // Times are taken once per read, so a frame that arrives in a single chunk has both equal.
  Clock::time_point First, Last;  // arrival of the frame's first and last chunk
  std::string Before;             // bytes ahead of the start byte
};

class TPcLine {
public:
  TPcLine(const std::string& path, int rate) {
    // O_NOCTTY keeps the line from becoming the process's controlling terminal.
    FFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FFd < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    tcgetattr(FFd, &tio);
    // Without raw mode the terminal layer could echo, translate or act on bytes of a binary frame.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(FFd, TCSANOW, &tio);
    SetRate(rate);
    // The callback runs inside Feed, after the times and stray bytes are up to date. It holds
    // `this`, so the object must not be copied.
    FReceiver.OnFrame = [this](const untECR::TRawFrame& f) {
      FFrames.push_back(TReceived{f, FStart, FNow, FBefore});
      FBefore.clear();
      FBetween = true;
    };
  }
  ~TPcLine() { close(FFd); }
  TPcLine(const TPcLine&) = delete;
  TPcLine& operator=(const TPcLine&) = delete;

  void SetRate(int rate) {
    termios tio{};
    tcgetattr(FFd, &tio);
    cfsetspeed(&tio, EmuLine::RateToSpeed(rate));
    tcsetattr(FFd, TCSANOW, &tio);
  }

  void SendBytes(const std::string& bytes) {
    // A partial write counts as a failure, because the rest of the frame would be missing.
    if (write(FFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("write failed");
  }
  void Send(BYTE destination, BYTE type, BYTE n1, BYTE n2, const std::string& data) {
    SendBytes(untECR::EncodeFrame(destination, untECR::PCAddress, type, n1, n2, data));
  }
  void Request(BYTE destination, BYTE n1, BYTE n2, const std::string& data) {
    Send(destination, untECR::FrameTypeRequest, n1, n2, data);
  }

  // The next frame (good or bad) within timeoutMs.
  std::optional<TReceived> Receive(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The queue comes before the deadline: one chunk can complete several frames, and those left
      // over are returned even with a timeout of 0.
      if (!FFrames.empty()) {
        TReceived r = FFrames.front();
        FFrames.erase(FFrames.begin());
        return r;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{FFd, POLLIN, 0};
      // Both a timeout and an interrupted poll go back to the deadline check, which decides
      // whether to wait on.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(FFd, buffer, sizeof buffer);
      // End of file and a read error both count as the line being closed.
      if (n <= 0) {
        Closed = true;
        return std::nullopt;
      }
      FNow = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        const BYTE b = static_cast<BYTE>(buffer[i]);
        if (b == untECR::FrameStart) {
          FStart = FNow;
          FBetween = false;
        } else if (FBetween) {
          FBefore.push_back(static_cast<char>(b));
        }
        FReceiver.Feed(b);
      }
    }
  }

  // Frames that arrive within timeoutMs.
  std::vector<TReceived> ReceiveAll(int timeoutMs) {
    std::vector<TReceived> all;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return all;
      std::optional<TReceived> r = Receive(static_cast<int>(left));
      if (r) all.push_back(*r);
    }
  }

  bool Closed = false;

private:
  int FFd = -1;
  untECR::TFrameReceiver FReceiver;
  std::vector<TReceived> FFrames;
  bool FBetween = true;  // no frame under way: bytes other than a start byte are stray
  std::string FBefore;
  Clock::time_point FStart{}, FNow{};
};

}  // namespace PcLine
