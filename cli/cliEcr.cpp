/*
 * Runs the commands that talk to the register: they read its type, state, flags, fiscal memory,
 * registers, table fields and dumps, and change a field, the clock or all tables. A reading
 * command gets the driver from c.Register(), takes a sub-object with Sub, runs its Read and then
 * copies the properties which that call filled into a report section. The properties describe the
 * latest read, so they must be copied before the object reads again. A non-zero result code
 * raises, except where a listing uses one as its end.
 */
#include "cli/cliEcr.h"

#include <cstdio>
#include <ctime>
#include <iostream>

#include "cli/cliNames.h"
#include "cli/cliProgress.h"
#include "cli/cliSystem.h"
#include "cli/cliText.h"
#include "driver/tables/untTables.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace cliEcr {

using cliArgs::EUsage;
using cliDriver::ECliError;
using cliDriver::TZelvo;
using cliOutput::Json;
using cliOutput::TCell;
using cliOutput::TSection;
using namespace ZelvoDrv_TLB;

namespace {

// ECR result bytes that end a listing rather than fail it.
constexpr LONG BadRegisterNumber = 0x81;
// Raised by InitTables when the user does not confirm; no register call is involved.
constexpr LONG UserCancel = -5;

// A DATE split once, so that the shown form and the ISO form come from the same parts.
struct TDateParts {
  WORD Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

TDateParts Split(DATE value) {
  TDateParts p;
  // DecodeDateTime wants a place for the milliseconds; they are not used.
  WORD ms = 0;
  DecodeDateTime(value, p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, ms);
  return p;
}

// For 5 March 2024 this gives 05.03.2024, the form shown to the user, while IsoDate gives
// 2024-03-05, the form reported as the value.
std::string DateText(const TDateParts& p) { return Format("%02u.%02u.%04u", p.Day, p.Month, p.Year); }
std::string TimeText(const TDateParts& p) { return Format("%02u:%02u:%02u", p.Hour, p.Minute, p.Second); }
std::string IsoDate(const TDateParts& p) { return Format("%04u-%02u-%02u", p.Year, p.Month, p.Day); }

// A DATE property; a date the register holds that does not exist fails
// its getter, which TZelvo reports.
TDateParts GetDate(const TZelvo& z, IECRState* state, HRESULT (STDMETHODCALLTYPE IECRState::*getter)(DATE*)) {
  return Split(z.Get(state, getter));
}

void AddResult(TContext& c) {
  // Reports the code and text of the latest driver call, so it belongs directly after the command.
  // Run raises on a non-zero code, so its callers get here only after a success.
  TZelvo& z = c.Driver();
  c.Report()
      .Section("result")
      .Add("ResultCode", "Код ошибки", z.Get(z.Get(), &IZelvo::get_ResultCode))
      .Add("ResultDescription", "Текст ошибки", z.Text(z.Get(), &IZelvo::get_ResultDescription));
}

cliNames::TDeviceType ReadDeviceType(const TZelvo& z, IDeviceInfo* info) {
  // The read also fills the other properties of info, and Info takes Language and Name from it
  // without reading again.
  z.Run([&](LONG* r) { return info->Read(r); });
  return {z.Get(info, &IDeviceInfo::get_DeviceType), z.Get(info, &IDeviceInfo::get_DeviceSubType),
          z.Get(info, &IDeviceInfo::get_ProtocolVersion), z.Get(info, &IDeviceInfo::get_ProtocolSubVersion),
          z.Get(info, &IDeviceInfo::get_Model)};
}

// Reads the state and gives its flags.
LONG ReadFlags(const TZelvo& z) {
  TComPtr<IECRState> state = z.Sub(&IZelvo::get_ECRState);
  z.Run([&](LONG* r) { return state->Read(r); });
  return z.Get(state.Get(), &IECRState::get_Flags);
}

// ---- registers ------------------------------------------------------------

// Reads register n of one kind: the result code, and on 0 the value.
template <class I, class V, class F>
LONG ReadRegister(const TZelvo& z, HRESULT (STDMETHODCALLTYPE IZelvo::*kind)(I**),
                  HRESULT (STDMETHODCALLTYPE I::*getter)(V*), LONG n, TCell& cell, F convert) {
  TComPtr<I> r = z.Sub(kind);
  // The code is returned and not raised, because Registers has to tell the end of the listing from
  // a failure. On a non-zero code the cell keeps what the caller put there.
  const LONG code = z.Call([&](LONG* result) { return r->Read(n, result); });
  if (code == 0) cell = convert(z.Get(r.Get(), getter));
  return code;
}

// Money is shown with both kopeck digits ("23456.70"); the register counts
// hundredths, the currency type holds them times 100.
std::string MoneyText(CY value) {
  // With a currency scale of 10000, the stored 234567000 is divided by 100 to give 2345670
  // hundredths, shown as 23456.70.
  const long long hundredths = value.int64 / (CurrencyScale / 100);
  // Subtracting from zero in unsigned arithmetic is defined even for the smallest long long, where
  // plain negation would overflow. The sign is written apart from the digits, so -5 hundredths
  // gives -0.05 and does not lose its minus in the zero whole part.
  const unsigned long long magnitude =
      hundredths < 0 ? 0ULL - static_cast<unsigned long long>(hundredths) : static_cast<unsigned long long>(hundredths);
  return Format("%s%llu.%02llu", hundredths < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

// Ties a KIND argument to its heading and its reader. Read gives the three kinds one signature,
// although their interfaces and value types differ. It is a plain function pointer, so the lambdas
// in the table must capture nothing.
struct TRegisterKind {
  const char* Name;
  const char* Title;
  LONG (*Read)(const TZelvo& z, LONG n, TCell& cell);
};

const TRegisterKind RegisterKinds[] = {
    {"cash", "Денежные регистры",
     [](const TZelvo& z, LONG n, TCell& cell) {
       return ReadRegister(z, &IZelvo::get_CashRegister, &ICashRegister::get_Value, n, cell, [](CY value) {
         // The reported value is a double, but the shown text is worked out from the integer, so
         // rounding cannot change the kopecks.
         return TCell(static_cast<double>(value.int64) / CurrencyScale, MoneyText(value));
       });
     }},
    {"optn", "Операционные регистры",
     [](const TZelvo& z, LONG n, TCell& cell) {
       // The mask keeps the low 16 bits, so a value that arrives as -1 is reported as 65535.
       return ReadRegister(z, &IZelvo::get_OptnRegister, &IOptnRegister::get_Value, n, cell,
                           [](LONG value) { return TCell(value & 0xFFFF); });
     }},
    {"rest", "Регистры остатков",
     [](const TZelvo& z, LONG n, TCell& cell) {
       return ReadRegister(z, &IZelvo::get_RestRegister, &IRestRegister::get_Value, n, cell,
                           [](double value) { return TCell(value); });
     }},
};

// ---- tables ---------------------------------------------------------------

struct TFieldInfo {
  LONG Number = 0;
  std::string Name;
  // Type 0 means a number, and any other type is treated as text.
  LONG Type = 0, Size = 0, Min = 0, Max = 0;
};

TFieldInfo ReadField(const TZelvo& z, IFieldStructure* fs, LONG table, LONG field) {
  z.Run([&](LONG* r) { return fs->Read(table, field, r); });
  // The values are given by position and must follow the order of TFieldInfo's members.
  return {field,
          z.Text(fs, &IFieldStructure::get_Name),
          z.Get(fs, &IFieldStructure::get_FieldType),
          z.Get(fs, &IFieldStructure::get_Size),
          z.Get(fs, &IFieldStructure::get_MinValue),
          z.Get(fs, &IFieldStructure::get_MaxValue)};
}

std::string FieldTypeName(LONG type) { return type == 0 ? "число" : "текст"; }

// The value of one field of one row, UTF-8, without the padding of a text
// field.
std::string ReadValue(const TZelvo& z, IECRTable* t, LONG table, LONG row, LONG field) {
  // The table, row and field say what the next Read fetches, so they are set before it.
  z.Check(t->put_Table(table));
  z.Check(t->put_Row(row));
  z.Check(t->put_Field(field));
  z.Run([&](LONG* r) { return t->Read(r); });
  return TrimRight(z.Text(t, &IECRTable::get_Value));
}

// A numeric field's value as a number, a text field's as text.
Json FieldValue(const TFieldInfo& f, const std::string& text) {
  if (f.Type != 0) return text;
  // A numeric field whose text is no number, an empty one for instance, is reported as text so
  // that the output still shows what is there.
  try {
    return StrToInt64(text);
  } catch (const EConvertError&) {
    return text;
  }
}

struct TFieldAddress {
  LONG Table, Row, Field;
};

TFieldAddress ParseFieldAddress(const TContext& c) {
  // The upper limits are the largest values of one byte for the table and field and of two bytes
  // for the row. All three count from 1.
  return {cliArgs::ParseInt(c.Arg(0), "TABLE", 1, 255), cliArgs::ParseInt(c.Arg(1), "ROW", 1, 65535),
          cliArgs::ParseInt(c.Arg(2), "FIELD", 1, 255)};
}

// Shared by GetField and SetField so that both describe a field alike; each adds the value itself
// afterwards.
void AddFieldPairs(TSection& s, const TFieldAddress& a, const TFieldInfo& f) {
  s.Add("Table", "Таблица", a.Table)
      .Add("Row", "Ряд", a.Row)
      .Add("Field", "Поле", a.Field)
      .Add("Name", "Название поля", f.Name)
      .Add("FieldType", "Тип поля", f.Type, FieldTypeName(f.Type));
}

// ---- date and time --------------------------------------------------------

DATE Now() {
  // The tm structure counts years from 1900 and months from 0, hence the additions: 124 and 2
  // stand for March 2024.
  const std::tm local = cliSystem::LocalTime(std::time(nullptr));
  return EncodeDateTime(static_cast<WORD>(local.tm_year + 1900), static_cast<WORD>(local.tm_mon + 1),
                        static_cast<WORD>(local.tm_mday), static_cast<WORD>(local.tm_hour),
                        static_cast<WORD>(local.tm_min), static_cast<WORD>(local.tm_sec), 0);
}

DATE ParseDate(const std::string& text) {
  unsigned a = 0, b = 0, y = 0;
  char tail = 0;
  DATE date = 0;
  bool ok = false;
  // The %c after the year catches trailing characters: 05.03.2024 converts three items, while
  // 05.03.2024x converts four and is refused. Here a is the day and b the month. In the dashed
  // form a is the month and b the day, which is why the two calls pass them in a different order.
  if (std::sscanf(text.c_str(), "%2u.%2u.%4u%c", &a, &b, &y, &tail) == 3)
    ok = TryEncodeDate(static_cast<WORD>(y), static_cast<WORD>(b), static_cast<WORD>(a), date);
  else if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &a, &b, &tail) == 3)
    ok = TryEncodeDate(static_cast<WORD>(y), static_cast<WORD>(a), static_cast<WORD>(b), date);
  // The register keeps two digits of the year, counted from 2000.
  if (!ok || y < 2000 || y > 2099)
    throw EUsage("DATE must be DD.MM.YYYY or YYYY-MM-DD from 2000 to 2099, not \"" + text + "\"");
  return date;
}

DATE ParseTime(const std::string& text) {
  unsigned h = 0, m = 0, s = 0;
  char tail = 0;
  // The seconds are optional: 12:30 converts two items and leaves s at 0, and 12:30:15 converts
  // three. A further character after the seconds makes four, which is refused.
  const int n = std::sscanf(text.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &tail);
  DATE time = 0;
  if ((n != 2 && n != 3) ||
      !TryEncodeTime(static_cast<WORD>(h), static_cast<WORD>(m), static_cast<WORD>(s), 0, time))
    throw EUsage("TIME must be HH:MM or HH:MM:SS, not \"" + text + "\"");
  return time;
}

// Sets what the command line asks: with --now the date and then the time
// from the PC clock, else the one value given.
void SetClock(TContext& c, bool isDate) {
  TZelvo& z = c.Register();
  TSection& s = c.Report().Section("clock");
  auto setDate = [&](DATE d) {
    // The report line is added only once the register has accepted the value, so the section lists
    // what was really set.
    z.Run([&](LONG* r) { return z->SetDate(d, r); });
    s.Add("Date", "Дата ККМ", IsoDate(Split(d)), DateText(Split(d)));
  };
  auto setTime = [&](DATE t) {
    z.Run([&](LONG* r) { return z->SetTime(t, r); });
    s.Add("Time", "Время ККМ", TimeText(Split(t)));
  };
  // With --now both date and time are set, whichever command was given; isDate matters only for a
  // single value.
  if (c.Args().Has("now")) {
    if (c.ArgCount() != 0) throw EUsage("give either --now or a value");
    setDate(Now());
    // The date stays set when the time fails: the output says so.
    c.Report().KeepOnFailure();
    setTime(Now());
    return;
  }
  if (c.ArgCount() != 1) throw EUsage(isDate ? "give a DATE or --now" : "give a TIME or --now");
  if (isDate)
    setDate(ParseDate(c.Arg(0)));
  else
    setTime(ParseTime(c.Arg(0)));
}

bool Confirmed(const std::string& question) {
  // Without a terminal there is nobody to ask, and the answer is no. End of input and anything but
  // the listed words are a refusal too, and the match is exact, so YES does not confirm. The
  // question goes to stderr, which keeps it out of the report on stdout.
  if (!cliSystem::StdinIsTerminal()) return false;
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!cliSystem::ReadTerminalLine(answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" || answer == "да";
}

}  // namespace

void Info(TContext& c) {
  TZelvo& z = c.Register();
  TComPtr<IDeviceInfo> info = z.Sub(&IZelvo::get_DeviceInfo);
  const cliNames::TDeviceType type = ReadDeviceType(z, info.Get());
  c.Report()
      .Section("info")
      .Add("DeviceType", "Тип устройства", type.DeviceType)
      .Add("DeviceSubType", "Подтип устройства", type.DeviceSubType)
      .Add("ProtocolVersion", "Версия протокола", type.ProtocolVersion)
      .Add("ProtocolSubVersion", "Подверсия протокола", type.ProtocolSubVersion)
      .Add("Model", "Модель устройства", type.Model)
      .Add("Language", "Язык устройства", z.Get(info.Get(), &IDeviceInfo::get_Language))
      .Add("Name", "Название устройства", z.Text(info.Get(), &IDeviceInfo::get_Name))
      .Add("DriverVersion", "Версия драйвера", z.Text(z.Get(), &IZelvo::get_Version));
}

void State(TContext& c) {
  TZelvo& z = c.Register();
  TComPtr<IDeviceInfo> info = z.Sub(&IZelvo::get_DeviceInfo);
  // The device type is read first because the name of a mode depends on it as well as on the
  // mode's number.
  const int ecrType = cliNames::EcrType(ReadDeviceType(z, info.Get()));
  TComPtr<IECRState> state = z.Sub(&IZelvo::get_ECRState);
  IECRState* s = state.Get();
  z.Run([&](LONG* r) { return s->Read(r); });
  // Both dates are fetched before the section is started, so a date whose getter fails ends the
  // command with no state section begun.
  const TDateParts software = GetDate(z, s, &IECRState::get_SoftwareDate);
  // This one DATE carries the time as well, so the date and time lines below come from the same
  // reading.
  const TDateParts clock = GetDate(z, s, &IECRState::get_ECRDate);
  const LONG mode = z.Get(s, &IECRState::get_Mode);
  c.Report()
      .Section("state")
      .Add("Operator", "Номер оператора", z.Get(s, &IECRState::get_Operator))
      .Add("SoftwareVersion", "Версия ПО ККМ", z.Text(s, &IECRState::get_SoftwareVersion))
      .Add("SoftwareBuild", "Сборка ПО ККМ", z.Get(s, &IECRState::get_SoftwareBuild))
      .Add("SoftwareDate", "Дата ПО ККМ", IsoDate(software), DateText(software))
      .Add("DocNumber", "Номер документа", z.Get(s, &IECRState::get_DocNumber))
      .Add("Flags", "Флаги ККМ", z.Get(s, &IECRState::get_Flags))
      .Add("Mode", "Режим ККМ", mode, cliNames::ModeName(ecrType, mode))
      .Add("ModeName", "", cliNames::ModeName(ecrType, mode))
      .Add("SubMode", "Подрежим ККМ", z.Get(s, &IECRState::get_SubMode))
      .Add("Port", "Порт ККМ", z.Get(s, &IECRState::get_Port))
      .Add("ECRDate", "Дата ККМ", IsoDate(clock), DateText(clock))
      .Add("ECRTime", "Время ККМ", TimeText(clock));
}

void Flags(TContext& c) {
  TZelvo& z = c.Register();
  TComPtr<IBitName> bits = z.Sub(&IZelvo::get_BitName);
  std::vector<std::string> names;
  // Each name takes a read of its own. They are gathered before the section is created, so a
  // failure among them leaves no half-filled table.
  for (LONG bit = 0; bit < 16; ++bit) {
    z.Run([&](LONG* r) { return bits->Read(bit, r); });
    names.push_back(z.Text(bits.Get(), &IBitName::get_Name));
  }
  // One reading of the state serves the 16 rows, so the bits shown belong to the same moment.
  const LONG flags = ReadFlags(z);
  TSection& s = c.Report().Section("flags").Columns({{"Bit", "Бит"}, {"Name", "Название"}, {"Value", "Значение"}});
  // The bit is shifted to the lowest place and masked: flags of 0x0005 give 1 for bits 0 and 2 and
  // 0 for the others.
  for (LONG bit = 0; bit < 16; ++bit) s.Row({bit, names[static_cast<std::size_t>(bit)], (flags >> bit) & 1});
}

void FiscalMemory(TContext& c) {
  TZelvo& z = c.Register();
  TComPtr<IFMState> fm = z.Sub(&IZelvo::get_FMState);
  IFMState* f = fm.Get();
  z.Run([&](LONG* r) { return f->Read(r); });
  TSection& s = c.Report().Section("fm");
  // A number the register has not been given: null, shown as "не введен".
  auto optional = [&](const char* key, const char* label, HRESULT (STDMETHODCALLTYPE IFMState::*valid)(VARIANT_BOOL*),
                      auto value) {
    // The value comes as a function, so its getter is called only when the register says that the
    // number is valid.
    if (z.Get(f, valid))
      s.Add(key, label, value());
    else
      s.Add(key, label, nullptr, "не введен");
  };
  s.Add("SoftwareVersion", "Версия ПО ФП", z.Text(f, &IFMState::get_SoftwareVersion))
      .Add("SoftwareBuild", "Сборка ПО ФП", z.Get(f, &IFMState::get_SoftwareBuild));
  // Calls to optional stand between the chains of Add so that the lines keep their order in the
  // report.
  optional("Serial", "Заводской номер", &IFMState::get_SerialValid,
           [&] { return Json(z.Get(f, &IFMState::get_Serial)); });
  s.Add("ShiftNumber", "Последняя смена", z.Get(f, &IFMState::get_ShiftNumber))
      .Add("FreeRecords", "Свободно записей", z.Get(f, &IFMState::get_FreeRecords))
      .Add("FiscCount", "Количество перерегистраций", z.Get(f, &IFMState::get_FiscCount))
      .Add("RestFiscCount", "Осталось перерегистраций", z.Get(f, &IFMState::get_RestFiscCount));
  optional("INN", "ИНН", &IFMState::get_INNValid, [&] { return Json(z.Text(f, &IFMState::get_INN)); });
  s.Add("ECLActCount", "Количество активизаций", z.Get(f, &IFMState::get_ECLActCount))
      .Add("ECLRestActCount", "Осталось активизаций", z.Get(f, &IFMState::get_ECLRestActCount));
  optional("ECLNumber", "Регистрационный номер ЭКЛЗ", &IFMState::get_ECLNumberValid,
           [&] { return Json(z.Text(f, &IFMState::get_ECLNumber)); });
}

void Registers(TContext& c) {
  const TRegisterKind* kind = nullptr;
  for (const TRegisterKind& k : RegisterKinds)
    if (c.Arg(0) == k.Name) kind = &k;
  // The kind is settled before c.Register(), so a wrong one is refused without addressing the
  // register.
  if (!kind) throw EUsage("KIND must be cash, optn or rest, not \"" + c.Arg(0) + "\"");
  TZelvo& z = c.Register();
  TSection& s = c.Report().Section("registers", kind->Title).Columns({{"Number", "Номер"}, {"Value", "Значение"}});
  // The total is given as 0 because the number of registers is not known until one is refused.
  cliProgress::TProgress progress(kind->Title, 0);
  // Register numbers are 16-bit: the listing ends there at the latest.
  for (LONG n = 0; n <= 0xFFFF; ++n) {
    TCell value(nullptr);
    const LONG code = kind->Read(z, n, value);
    // The register itself tells where its numbers end: if it refuses 200 with this code, the
    // listing holds 0 to 199. The test has to come before CheckResult, which would raise for the
    // same code.
    if (code == BadRegisterNumber) break;
    z.CheckResult(code);
    s.Row({n, value});
    progress.Update(static_cast<int>(n + 1));
  }
}

void Dump(TContext& c) {
  const int device = cliNames::DumpDeviceByName(c.Arg(0));
  // DumpDeviceByName gives 0 for a name it does not know.
  if (!device) throw EUsage("DEVICE must be 1..6 or fm, clock, nvram, fmcpu, rom, ram, not \"" + c.Arg(0) + "\"");
  const std::string file = c.Args().Value("output");
  if (file.empty()) throw EUsage("give the file to write with -o FILE");
  const bool range = c.Args().Has("from") || c.Args().Has("to");
  // An end that is not given falls back to the widest value, so --from 10 alone reads from block
  // 10 to the last one.
  const int from = c.Args().Int("from", 0, 65535).value_or(0);
  const int to = c.Args().Int("to", 0, 65535).value_or(65535);
  if (from > to) throw EUsage(Format("Начальный номер блока (%d) не может превышать конечный (%d).", from, to));

  TZelvo& z = c.Register();
  TComPtr<IDump> dump = z.Sub(&IZelvo::get_Dump);
  auto readBlock = [&](LONG block, std::string& data) {
    z.Run([&](LONG* r) { return dump->Read(device, block, r); });
    // Bytes is used and not Text, because a block is raw data that a conversion to UTF-8 would
    // change. Blocks are appended as they come, so they must be read in ascending order.
    data += z.Bytes(dump.Get(), &IDump::get_Data);
  };
  std::string data;
  // The first block is read ahead of the loop because the block count, which bounds the loop, is
  // taken from the dump object after a read.
  readBlock(from, data);
  const LONG blockCount = z.Get(dump.Get(), &IDump::get_BlockCount);
  // With 100 blocks, --from 10 --to 200 gives a last block of min(99, 200) = 99 and a progress
  // total of 99 - 10 + 1 = 90.
  const LONG last = range ? std::min<LONG>(blockCount - 1, to) : blockCount - 1;
  cliProgress::TProgress progress(cliNames::DumpDeviceName(device), static_cast<int>(last - from + 1));
  progress.Update(1);
  for (LONG block = from + 1; block <= last; ++block) {
    readBlock(block, data);
    progress.Update(static_cast<int>(block - from + 1));
  }
  // Written only after the last block has been read, so a failed read leaves a file already at
  // that path as it was.
  cliOutput::WriteFileBytes(file, data);
  c.Report()
      .Section("dump")
      .Add("Device", "Устройство", device, cliNames::DumpDeviceName(device))
      .Add("DeviceName", "", cliNames::DumpDeviceName(device))
      .Add("BlockCount", "Всего блоков", blockCount)
      .Add("FirstBlock", "Начальный блок", from)
      .Add("LastBlock", "Конечный блок", last)
      .Add("Bytes", "Записано байт", data.size())
      .Add("File", "Файл", file);
}

void GetField(TContext& c) {
  const TFieldAddress a = ParseFieldAddress(c);
  TZelvo& z = c.Register();
  TComPtr<IFieldStructure> fs = z.Sub(&IZelvo::get_FieldStructure);
  // The structure is needed along with the value, because the field's type decides whether
  // FieldValue reports a number or text.
  const TFieldInfo field = ReadField(z, fs.Get(), a.Table, a.Field);
  TComPtr<IECRTable> t = z.Sub(&IZelvo::get_ECRTable);
  const std::string value = ReadValue(z, t.Get(), a.Table, a.Row, a.Field);
  TSection& s = c.Report().Section("field");
  AddFieldPairs(s, a, field);
  s.Add("Value", "Значение", FieldValue(field, value));
}

bool IsInteger(const std::string& text) {
  try {
    // Only the conversion's success counts. StrToInt covers 32 bits, so 3000000000 is no integer
    // here although it is all digits.
    StrToInt(text);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// A number within the field's range, refused as the table editor refuses it
// (the driver would send a wider one cut to the field's bytes). The editor
// calls a number beyond 32 bits no integer; the range says what would do.
void CheckValue(const TFieldInfo& field, const std::string& ansi) {
  // Rebuilds the description in the form the table editor uses, with the name back in 8-bit text,
  // so that the editor's own SetValue judges the value. The cells exist only for this check and
  // are dropped afterwards.
  untTables::TFieldRec data;
  data.Name = Utf8ToAnsi(field.Name);
  data.Type = field.Type;
  data.Size = field.Size;
  data.MinValue = field.Min;
  data.MaxValue = field.Max;
  untTables::TFields cells;
  try {
    untTables::TField::Create(cells, data).SetValue(ansi);
  } catch (const untTables::EFieldValueError& e) {
    std::string message = AnsiToUtf8(e.Message());
    // Adds the permitted range when the text is no 32-bit integer: for a field of 0..255,
    // 3000000000 is answered with that range too.
    if (!IsInteger(ansi))
      message += Format("\r\nЗначения поля должны находиться в диапазоне %ld..%ld.", static_cast<long>(field.Min),
                        static_cast<long>(field.Max));
    throw EUsage(message);
  }
}

void SetField(TContext& c) {
  const TFieldAddress a = ParseFieldAddress(c);
  const std::string& value = c.Arg(3);
  const TBStr text = cliText::RegisterText(value, "VALUE");
  TZelvo& z = c.Register();
  TComPtr<IFieldStructure> fs = z.Sub(&IZelvo::get_FieldStructure);
  // Read before writing, because its range goes into CheckValue and its type into put_FieldType. A
  // value refused by the check ends the command before Write.
  const TFieldInfo field = ReadField(z, fs.Get(), a.Table, a.Field);
  CheckValue(field, text.ToAnsi());
  TComPtr<IECRTable> t = z.Sub(&IZelvo::get_ECRTable);
  // The address, type and value are all handed over first, since Write itself takes nothing but
  // the place for its result.
  z.Check(t->put_Table(a.Table));
  z.Check(t->put_Row(a.Row));
  z.Check(t->put_Field(a.Field));
  z.Check(t->put_FieldType(field.Type));
  z.Check(t->put_Value(text.Get()));
  z.Run([&](LONG* r) { return t->Write(r); });
  TSection& s = c.Report().Section("field");
  AddFieldPairs(s, a, field);
  // The value reported is the one given on the command line; the field is not read back.
  s.Add("Value", "Значение", FieldValue(field, value));
}

void Beep(TContext& c) {
  TZelvo& z = c.Register();
  z.Run([&](LONG* r) { return z->Beep(r); });
  AddResult(c);
}

void SetDate(TContext& c) { SetClock(c, true); }

void SetTime(TContext& c) { SetClock(c, false); }

void InitTables(TContext& c) {
  // With --yes the question is skipped. Otherwise it comes before c.Register(), so a refusal ends
  // the command without addressing the register. The hint about --yes is added only when there was
  // no terminal to ask on.
  if (!c.Args().Has("yes") && !Confirmed("Инициализировать таблицы ККМ начальными значениями?"))
    throw ECliError(UserCancel, std::string("Работа драйвера прервана пользователем") +
                                    (cliSystem::StdinIsTerminal() ? "" : " (no terminal to ask: confirm with --yes)"));
  TZelvo& z = c.Register();
  z.Run([&](LONG* r) { return z->InitTables(r); });
  AddResult(c);
}

}  // namespace cliEcr
