#pragma once
// Reading the memory dump of one ECR device block by block on a worker
// thread, into a buffer the window thread may copy at any time.
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "testapp/untReader.h"

namespace untDump {

using namespace ZelvoDrv_TLB;

// Bytes a dump block holds.
constexpr int BlockSize = 32;

struct TDumpParams {
  bool Range = false;  // false: the whole dump
  LONG StartBlock = 0;
  LONG EndBlock = 0;
};

// The device names by DeviceID 1 to 6; "Неизвестное устройство" else.
QString GetDumpDeviceName(int deviceId);
// The range request from the page's inputs; raises EConvertError for a text
// that is no integer, and an error when the start lies beyond the end.
TDumpParams GetParams(bool range, const QString& startBlock, const QString& endBlock);
// Elapsed time as "nn.ss.zzz": minutes, seconds, milliseconds.
QString FormatElapsed(qint64 milliseconds);

class TDumpReader : public untReader::TReader {
public:
  explicit TDumpReader(untPages::TDriver& driver) : TReader(driver) {}
  ~TDumpReader() override { Stop(); }

  // Empties the buffer and starts reading deviceId's blocks.
  void Start(int deviceId, const TDumpParams& params);

  int DeviceID() const { return FDeviceID; }
  const TDumpParams& Params() const { return FParams; }
  // Blocks this read fetches; set before OnStart.
  int BlockCount() const { return FBlockCount; }
  // A copy of the bytes read so far.
  std::string Data() const;

  // The first block is read: total blocks of this read.
  std::function<void(int total)> OnStart;
  // Blocks read so far.
  std::function<void(int count)> OnProgress;

protected:
  void Work(IZelvo* driver) override;

private:
  void ReadAll(IZelvo* driver, IDump* dump);
  void ReadRange(IZelvo* driver, IDump* dump);
  void ReadBlock(IZelvo* driver, IDump* dump, LONG block);
  void AppendBlock(IDump* dump);

  int FDeviceID = 0;
  TDumpParams FParams;
  std::atomic<int> FBlockCount{0};
  mutable std::mutex FLock;
  std::string FData;
};

}  // namespace untDump
