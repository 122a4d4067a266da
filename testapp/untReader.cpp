/*
 * Runs one read on a thread of its own: StartWorker joins an earlier worker and resets the
 * outcome, and Execute turns an exception from Work into a result code and text before it calls
 * OnDone.
 */
#include "testapp/untReader.h"

namespace untReader {

void TReader::StartWorker() {
  Stop();
  FStopped = false;
  FResultCode = 0;
  FErrorText.clear();
  FThread = std::thread([this] { Execute(); });
}

void TReader::Stop() {
  FStopped = true;
  if (FThread.joinable()) FThread.join();
}

void TReader::Execute() {
  try {
    OleCheck(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    try {
      Work(FDriver.GetDriver().Get());
    } catch (...) {
      CoUninitialize();
      throw;
    }
    CoUninitialize();
  } catch (const std::exception& error) {
    FResultCode = E_FAIL;
    FErrorText = error.what();
  }
  if (OnDone) OnDone();
}

}  // namespace untReader
