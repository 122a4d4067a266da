/*
 * Reads a device's dump through the driver block by block and appends each block to a string
 * guarded by a mutex. Start resets the state on the calling thread and launches the worker; Work
 * then takes the whole dump or a range, and both paths ask for the block count only after a first
 * successful read. OnStart comes before the first OnProgress, and both are called on the worker
 * thread. The free functions check the page's input and format names and times for display.
 */
#include "testapp/untDump.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "shared/untUserText.h"

namespace untDump {

using untTypes::Bytes;
using untTypes::Prop;

QString GetDumpDeviceName(int deviceId) {
  switch (deviceId) {
    case 1: return QStringLiteral("Накопитель ФП");
    case 2: return QStringLiteral("Часы");
    case 3: return QStringLiteral("Энергонезависимая память");
    case 4: return QStringLiteral("Процессор ФП");
    case 5: return QStringLiteral("Память программ ККМ");
    case 6: return QStringLiteral("Оперативная память ККМ");
    default: return QStringLiteral("Неизвестное устройство");
  }
}

namespace {

// A block number the register can take: the command carries it in two bytes.
LONG BlockNumber(const QString& text) {
  const LONG number = untUserText::StrToInt(Utf8ToAnsi(text.toStdString()));
  if (number < 0 || number > 0xFFFF) untTypes::RaiseError(QStringLiteral("Неверный номер блока"));
  return number;
}

}  // namespace

TDumpParams GetParams(bool range, const QString& startBlock, const QString& endBlock) {
  TDumpParams params;
  if (!range) return params;
  params.Range = true;
  params.StartBlock = BlockNumber(startBlock);
  params.EndBlock = BlockNumber(endBlock);
  // Equal numbers pass and give a range of one block.
  if (params.StartBlock > params.EndBlock)
    untTypes::RaiseError(QStringLiteral("Начальный номер блока (%1)\r\nне может превышать конечный (%2).")
                             .arg(params.StartBlock)
                             .arg(params.EndBlock));
  return params;
}

QString FormatElapsed(qint64 milliseconds) {
  // Each part is cut out by division and remainder, so whole hours drop out: 65042 ms gives
  // "01.05.042".
  return QStringLiteral("%1.%2.%3")
      .arg(milliseconds / 60000 % 60, 2, 10, QLatin1Char('0'))
      .arg(milliseconds / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(milliseconds % 1000, 3, 10, QLatin1Char('0'));
}

void TDumpReader::Start(int deviceId, const TDumpParams& params) {
  // The old worker reads FDeviceID and FParams without a lock, so it must have ended before they
  // change.
  Stop();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FData.clear();
  }
  FDeviceID = deviceId;
  FParams = params;
  FBlockCount = 0;
  StartWorker();
}

std::string TDumpReader::Data() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FData;
}

void TDumpReader::Work(IZelvo* driver) {
  untTypes::EnableDevice(driver);
  const TComPtr<IDump> dump = untTypes::Sub(driver, &IZelvo::get_Dump);
  if (FParams.Range)
    ReadRange(driver, dump.Get());
  else
    ReadAll(driver, dump.Get());
}

void TDumpReader::ReadBlock(IZelvo* driver, IDump* dump, LONG block) {
  // A refused block raises out of Work and ends the read; the blocks appended before it stay in
  // the buffer.
  untTypes::Run(driver, [&](LONG* code) { return dump->Read(FDeviceID, block, code); });
}

void TDumpReader::AppendBlock(IDump* dump) {
  // The block is fetched before the lock is taken, so a copy through Data does not wait for the
  // driver.
  const std::string block = Bytes(dump, &IDump::get_Data);
  std::lock_guard<std::mutex> lock(FLock);
  FData += block;
}

void TDumpReader::ReadAll(IZelvo* driver, IDump* dump) {
  ReadBlock(driver, dump, 0);
  AppendBlock(dump);
  FBlockCount = Prop(dump, &IDump::get_BlockCount);
  if (OnStart) OnStart(FBlockCount);
  if (OnProgress) OnProgress(1);
  for (LONG n = 1; n < FBlockCount; ++n) {
    // A stop is no error: the result code stays 0 and FData keeps the blocks read so far.
    if (Stopped()) return;
    ReadBlock(driver, dump, n);
    AppendBlock(dump);
    if (OnProgress) OnProgress(n + 1);
  }
}

void TDumpReader::ReadRange(IZelvo* driver, IDump* dump) {
  // A start beyond the device's last block is answered "Неверный номер
  // блока" and reported with that text, like any other refused block.
  ReadBlock(driver, dump, FParams.StartBlock);
  const LONG deviceBlocks = Prop(dump, &IDump::get_BlockCount);
  AppendBlock(dump);
  // Blocks count from 0. With 100 blocks on the device and a request for 90 to 200, last is 99 and
  // the count below is 10.
  const LONG last = std::min(deviceBlocks - 1, FParams.EndBlock);
  // The start block has been read by now, so the count is at least 1.
  FBlockCount = std::max<LONG>(last - FParams.StartBlock + 1, 1);
  if (OnStart) OnStart(FBlockCount);
  if (OnProgress) OnProgress(1);
  for (LONG n = FParams.StartBlock + 1; n <= last; ++n) {
    if (Stopped()) return;
    ReadBlock(driver, dump, n);
    AppendBlock(dump);
    if (OnProgress) OnProgress(n - FParams.StartBlock + 1);
  }
}

}  // namespace untDump
