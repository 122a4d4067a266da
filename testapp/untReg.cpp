/*
 * Reads registers by rising number into a locked collection of items that format their own values.
 * TRegReader::Start empties the chosen collection and starts the worker; Work then calls
 * ReadRegister, whose override for each kind adds an item only when the result code is 0.
 * InvalidRegisterNumber ends the read normally, and any other non-zero code raises.
 */
#include "testapp/untReg.h"

#include <QLocale>

namespace untReg {

using untTypes::Prop;

QString FormatGeneral(double value) {
  // Format 'g' leaves out trailing zeros, so 12.50 becomes "12.5", or "12,5" where the locale has
  // a decimal comma.
  QString text = QString::number(value, 'g', 15);
  return text.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// CURRENCY is an integer count of ten-thousandths: 125000 gives 12.5.
QString TCashRegister::GetValueText() const { return FormatGeneral(double(Value.int64) / double(CurrencyScale)); }

void TECRRegisters::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FItems.clear();
}

int TECRRegisters::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return int(FItems.size());
}

std::pair<LONG, QString> TECRRegisters::Item(int index) const {
  std::lock_guard<std::mutex> lock(FLock);
  const TECRRegister& item = *FItems.at(std::size_t(index));
  return {item.Number, item.GetValueText()};
}

void TECRRegisters::Add(std::unique_ptr<TECRRegister> item) {
  std::lock_guard<std::mutex> lock(FLock);
  FItems.push_back(std::move(item));
}

void TECRRegisters::SaveToFile(const QString& fileName) const {
  QStringList lines;
  {
    // The lines are built under the lock but written after it is released, so a slow disk does not
    // hold up the worker's Add.
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& item : FItems) lines << QStringLiteral("%1 : %2").arg(item->Number).arg(item->GetValueText());
  }
  untTypes::SaveLines(fileName, untTypes::TextExport(GetName(), lines));
}

namespace {

// Read(number), then Value from the same sub-object, also after a refusal.
template <class I, class T>
LONG ReadValue(IZelvo* driver, HRESULT (STDMETHODCALLTYPE IZelvo::*sub)(I**), LONG number, T& value) {
  const TComPtr<I> reg = untTypes::Sub(driver, sub);
  LONG code = 0;
  // A failed call raises here, while a refusal by the ECR comes back in code; the callers then
  // drop the value.
  OleCheck(reg->Read(number, &code));
  value = Prop(reg.Get(), &I::get_Value);
  return code;
}

}  // namespace

LONG TCashRegisters::ReadRegister(IZelvo* driver, LONG number) {
  untTypes::EnableDevice(driver);
  CURRENCY value{};
  const LONG code = ReadValue(driver, &IZelvo::get_CashRegister, number, value);
  if (code == 0) Add(std::make_unique<TCashRegister>(number, value));
  return code;
}

LONG TOptnRegisters::ReadRegister(IZelvo* driver, LONG number) {
  LONG value = 0;
  const LONG code = ReadValue(driver, &IZelvo::get_OptnRegister, number, value);
  if (code == 0) Add(std::make_unique<TOptnRegister>(number, value));
  return code;
}

LONG TRestRegisters::ReadRegister(IZelvo* driver, LONG number) {
  double value = 0;
  const LONG code = ReadValue(driver, &IZelvo::get_RestRegister, number, value);
  if (code == 0) Add(std::make_unique<TRestRegister>(number, value));
  return code;
}

void TRegReader::Start(TECRRegisters& registers) {
  // The old worker may still be adding to its collection, so it is joined before anything is
  // cleared.
  Stop();
  FRegisters = &registers;
  registers.Clear();
  StartWorker();
}

void TRegReader::Work(IZelvo* driver) {
  for (LONG number = 0;; ++number) {
    if (Stopped()) return;
    const LONG code = FRegisters->ReadRegister(driver, number);
    if (code == InvalidRegisterNumber) return;
    untTypes::CheckResult(driver, code);
    // ReadRegister has just appended the item, so this is its index; 0 marks the first one, which
    // brings OnStart before OnProgress.
    const int index = FRegisters->Count() - 1;
    if (index == 0 && OnStart) OnStart();
    if (OnProgress) OnProgress(index);
  }
}

}  // namespace untReg
