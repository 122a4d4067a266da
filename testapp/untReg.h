#pragma once
// The ECR's registers of one kind (money, operational, remainder), read one
// by one from number 0 on until the ECR says the number is invalid, on a
// worker thread; the window thread reads the collection while it grows.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "testapp/untReader.h"

namespace untReg {

using namespace ZelvoDrv_TLB;

// The ECR's answer for a register number past the last: the normal end.
constexpr LONG InvalidRegisterNumber = 129;

// A number as the shortest decimal text of at most 15 significant digits,
// with the locale's decimal separator; exponent form only for very large
// or very small values.
QString FormatGeneral(double value);

class TECRRegisters;

class TECRRegister {
public:
  TECRRegister(LONG number) : Number(number) {}
  virtual ~TECRRegister() = default;
  virtual QString GetValueText() const = 0;
  const LONG Number;
};

class TCashRegister : public TECRRegister {
public:
  TCashRegister(LONG number, CURRENCY value) : TECRRegister(number), Value(value) {}
  QString GetValueText() const override;
  const CURRENCY Value;
};

class TOptnRegister : public TECRRegister {
public:
  // Keeps the low 16 bits of the driver's value.
  TOptnRegister(LONG number, LONG value) : TECRRegister(number), Value(WORD(value & 0xFFFF)) {}
  QString GetValueText() const override { return QString::number(Value); }
  const WORD Value;
};

class TRestRegister : public TECRRegister {
public:
  TRestRegister(LONG number, double value) : TECRRegister(number), Value(value) {}
  QString GetValueText() const override { return FormatGeneral(Value); }
  const double Value;
};

// The registers of one kind from the last read, in number order. The worker
// appends while the window thread reads: every access takes the lock.
class TECRRegisters {
public:
  virtual ~TECRRegisters() = default;
  virtual QString GetName() const = 0;
  // Asks the ECR for register number; on success appends it. The result code.
  virtual LONG ReadRegister(IZelvo* driver, LONG number) = 0;

  void Clear();
  int Count() const;
  // Number and value text of the register at index.
  std::pair<LONG, QString> Item(int index) const;
  void SaveToFile(const QString& fileName) const;

protected:
  void Add(std::unique_ptr<TECRRegister> item);

private:
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TECRRegister>> FItems;
};

class TCashRegisters : public TECRRegisters {
public:
  QString GetName() const override { return QStringLiteral("Денежные регистры"); }
  LONG ReadRegister(IZelvo* driver, LONG number) override;
};

class TOptnRegisters : public TECRRegisters {
public:
  QString GetName() const override { return QStringLiteral("Операционные регистры"); }
  LONG ReadRegister(IZelvo* driver, LONG number) override;
};

class TRestRegisters : public TECRRegisters {
public:
  QString GetName() const override { return QStringLiteral("Регистры остатков"); }
  LONG ReadRegister(IZelvo* driver, LONG number) override;
};

class TRegReader : public untReader::TReader {
public:
  explicit TRegReader(untPages::TDriver& driver) : TReader(driver) {}
  ~TRegReader() override { Stop(); }

  // Clears registers and fills it from number 0 on.
  void Start(TECRRegisters& registers);

  // The first register is in.
  std::function<void()> OnStart;
  // The register at index is in.
  std::function<void(int index)> OnProgress;

protected:
  void Work(IZelvo* driver) override;

private:
  TECRRegisters* FRegisters = nullptr;
};

}  // namespace untReg
