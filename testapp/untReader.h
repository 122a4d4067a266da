#pragma once
// The worker thread of a page's background read (dump blocks, registers):
// COM initialised for the thread, the driver object from the page's holder,
// the outcome as a result code and a message, and OnDone in every case. The
// worker never touches a window; what it reports goes through the events,
// which the page turns into queued calls on its own thread.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "testapp/untPages.h"

namespace untReader {

using namespace ZelvoDrv_TLB;

class TReader {
public:
  explicit TReader(untPages::TDriver& driver) : FDriver(driver) {}
  // A derived reader stops the worker in its own destructor, before the
  // members the worker uses go.
  virtual ~TReader() = default;
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // Asks the worker to stop before its next step and waits until it has
  // ended (the step in progress completes); releases a finished worker.
  void Stop();
  bool Active() const { return FThread.joinable(); }

  // Outcome of the last read, valid once OnDone has come: 0, or E_FAIL with
  // ErrorText the message of what ended it.
  LONG ResultCode() const { return FResultCode; }
  const std::string& ErrorText() const { return FErrorText; }

  std::function<void()> OnDone;

protected:
  // Starts the worker, which runs Work with the driver object.
  void StartWorker();
  bool Stopped() const { return FStopped; }
  virtual void Work(IZelvo* driver) = 0;

private:
  void Execute();

  untPages::TDriver& FDriver;
  std::thread FThread;
  std::atomic<bool> FStopped{false};
  LONG FResultCode = 0;
  std::string FErrorText;
};

}  // namespace untReader
