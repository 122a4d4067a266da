#include "cli/cliTables.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "cli/cliProgress.h"
#include "cli/cliSystem.h"
#include "cli/cliText.h"
#include "driver/commands/untError.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/untTables.h"
#include "driver/tables/untWork.h"
#include "platform/BoundedFile.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace cliTables {

using cliArgs::EUsage;
using cliDriver::ECliError;
using cliDriver::TZelvo;
using cliOutput::Json;
using cliOutput::TSection;
using namespace ZelvoDrv_TLB;
using namespace untTables;

namespace {

// The progress display of a job on stderr: the job's caption and first text
// line beside the bar, drawn on the waiting thread. The first Ctrl+C cancels
// the job as the dialog's "Прервать" does (the register is left between two
// exchanges); a second one ends the program at once.
class TTerminalProgress : public untWork::TProgressWait {
public:
  // reached, when given, gets the last position of the job: it outlives the
  // display, which the job frees after its worker has ended.
  explicit TTerminalProgress(int* reached = nullptr) : FReached(reached) {}
  ~TTerminalProgress() override {
    if (FReached) *FReached = View().Position;
  }

  bool ShowModal() override {
    const cliSystem::TInterruptCatch interrupt;
    FInterrupt = &interrupt;
    const bool completed = TProgressWait::ShowModal();
    FInterrupt = nullptr;
    return completed;
  }

protected:
  void Idle() override {
    if (FInterrupt && FInterrupt->Interrupted()) Cancel();
  }

  void Show(const TView& view) override {
    if (!FBar) FBar = std::make_unique<cliProgress::TProgress>("", view.Maximum);
    FBar->Set(AnsiToUtf8(view.Caption + (view.Info.empty() ? "" : " " + view.Info)), view.Maximum,
              std::min(view.Position, view.Maximum));
  }

private:
  int* FReached;
  const cliSystem::TInterruptCatch* FInterrupt = nullptr;  // while ShowModal waits
  std::unique_ptr<cliProgress::TProgress> FBar;
};

const untWork::TProgressOwner Terminal = [] { return std::make_unique<TTerminalProgress>(); };

// The table set of the register on the line: its cache key, the wrapper the
// jobs use, and the tables from the cache or from the register.
class TTableSet {
public:
  explicit TTableSet(TContext& c) : FZelvo(c.Register()), FDriver(TComPtr<IZelvo>(FZelvo.Get())) {
    FTables.SetKey(CacheKey());
    FFromCache = !c.Args().Has("refresh") && FTables.Load();
    if (!FFromCache) {
      Job([&] { untWork::ReadTables(Terminal, FDriver, FTables); });
      WarnUnsaved(FTables.Save());
    }
  }

  TTables& Tables() { return FTables; }
  bool FromCache() const { return FFromCache; }

  TTable& Table(int number) {
    TTable* table = FTables.Find(number);
    if (!table)
      throw ECliError(0x82, Format("Неверный номер таблицы: %d (таблицы ККМ: 1..%d)", number, FTables.Count()));
    return *table;
  }

  // The table with its field descriptions: from the cache, else read and
  // stored beside the others.
  TTable& Described(int number) {
    TTable& table = Table(number);
    if (table.Fields().Count() == 0 && table.Data().FieldCount > 0) {
      FFromCache = false;
      Job([&] { untWork::ReadFieldDefs(Terminal, FDriver, table); });
      WarnUnsaved(table.SaveFields());
    }
    return table;
  }

  void ReadValues(TTable& table) {
    Job([&] { untWork::ReadFields(Terminal, FDriver, table); });
  }
  // The fields in their order; written gets how many of them the register
  // confirmed, also when the job fails or is cancelled.
  void Write(TFields& fields, int& written) {
    written = 0;
    const untWork::TProgressOwner counting = [&written] { return std::make_unique<TTerminalProgress>(&written); };
    Job([&] { untWork::WriteFields(counting, FDriver, fields); });
  }

private:
  // The key every client of the cache uses for this firmware build.
  std::string CacheKey() {
    std::string key;
    Job([&] { key = FDriver.ReadTableCacheKey(); });
    return key;
  }

  // The command goes on without the cache (the next run reads the
  // descriptions again), but the user learns why it is not kept.
  static void WarnUnsaved(const std::string& failure) {
    if (!failure.empty())
      std::cerr << "zelvo: warning: the table cache was not saved: " << AnsiToUtf8(failure) << std::endl;
  }

  // A job's failure as the driver's result: "(code) message".
  template <class F>
  static void Job(F&& job) {
    try {
      job();
    } catch (const untError::ECustomError& e) {
      throw ECliError(e.Code, AnsiToUtf8(e.Message()));
    }
  }

  TZelvo& FZelvo;
  untDrvX::TDriver FDriver;
  TTables FTables;
  bool FFromCache = false;
};

std::string FieldTypeName(int type) {
  switch (type) {
    case FieldTypeNumber: return "число";
    case FieldTypeString: return "текст";
    default: return "неизвестен";
  }
}

std::string Utf8(const std::string& ansi) { return AnsiToUtf8(ansi); }

// A value as the register keeps it, for people and scripts: numbers as
// numbers, texts without their padding.
Json ValueJson(const TField& field) {
  const std::string text = Utf8(TrimRight(field.Value()));
  if (field.Data().Type != FieldTypeNumber) return text;
  try {
    return StrToInt64(text);
  } catch (const EConvertError&) {
    return text;
  }
}

void AddTableSection(TContext& c, const TTableSet& set, const TTableRec& t) {
  c.Report()
      .Section("table")
      .Add("Table", "Таблица", t.Number)
      .Add("Name", "Название", Utf8(t.Name))
      .Add("RowCount", "Рядов", t.RowCount)
      .Add("FieldCount", "Полей", t.FieldCount)
      .Add("FromCache", "Из кэша", set.FromCache());
}

// ---- --set ------------------------------------------------------------------

// One value to write: "[ROW:]FIELD" and the text (UTF-8).
struct TAssignment {
  std::string Target, Value;
};

std::vector<TAssignment> ParseList(const std::string& list) {
  std::vector<TAssignment> result;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, end - start);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0)
      throw EUsage("--set takes [ROW:]FIELD=VALUE items separated by commas, not \"" + item + "\"");
    result.push_back({item.substr(0, eq), item.substr(eq + 1)});
    start = end + 1;
  }
  return result;
}

// A table holds at most 255 fields of 65535 rows, but a file of values is
// written by hand or by a script: far more is a mistake.
constexpr std::size_t MaxSetFileSize = 4 << 20;

// {"[ROW:]FIELD": value, ...} with numbers or texts, in the file's order.
std::vector<TAssignment> ParseFile(const std::string& path) {
  std::string text;
  try {
    text = BoundedFile::Read(path, MaxSetFileSize);
  } catch (const BoundedFile::EFileError& e) {
    throw EUsage("cannot read " + path + ": " + e.Reason);
  }
  Json json;
  // The parser keeps only the last of two equal keys: the first value would
  // be dropped without a word.
  std::set<std::string> keys;
  const auto onceEach = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second)
      throw EUsage(path + ": \"" + parsed.get<std::string>() + "\" is given twice");
    return true;
  };
  try {
    json = Json::parse(text, onceEach);
  } catch (const Json::exception& e) {
    throw EUsage(path + ": " + e.what());
  }
  if (!json.is_object() || json.empty())
    throw EUsage(path + ": an object of \"[ROW:]FIELD\": value pairs is expected");
  std::vector<TAssignment> result;
  for (const auto& [key, value] : json.items()) {
    // The number as written: beyond 2^63 a conversion would wrap it into a
    // small one that may fit the field.
    if (value.is_number_integer())
      result.push_back({key, value.dump()});
    else if (value.is_string())
      result.push_back({key, value.get<std::string>()});
    else
      throw EUsage(path + ": \"" + key + "\" must be a whole number or a text");
  }
  return result;
}

// The field of the table that target names: its number or its name (either
// case), in row ROW (default 1).
const TField& Target(TTable& table, const std::string& target) {
  const TTableRec& t = table.Data();
  int row = 1;
  std::string field = target;
  const std::size_t colon = target.find(':');
  if (colon != std::string::npos) {
    row = cliArgs::ParseInt(target.substr(0, colon), "ROW of \"" + target + "\"", 1, std::max(t.RowCount, 1));
    field = target.substr(colon + 1);
  }
  std::string ansi;
  const bool isNumber = !field.empty() && std::all_of(field.begin(), field.end(), [](unsigned char ch) { return ch >= '0' && ch <= '9'; });
  const int number = isNumber ? cliArgs::ParseInt(field, "FIELD of \"" + target + "\"", 1, std::max(t.FieldCount, 1)) : 0;
  if (!isNumber && !TryUtf8ToAnsi(field, ansi)) throw EUsage("no field \"" + field + "\" in table " + std::to_string(t.Number));
  // Only the cells of that row, so that the other rows of a large table are
  // not made: row 1 is all descriptions, every later row FieldCount cells.
  TFields& fields = table.Fields();
  const int listed = std::max(fields.Count() - std::max(t.RowCount - 1, 0) * t.FieldCount, 0);
  const int first = row == 1 ? 0 : listed + (row - 2) * t.FieldCount;
  const int end = std::min(fields.Count(), row == 1 ? listed : first + t.FieldCount);
  for (int i = first; i < end; ++i) {
    const TField& f = fields.Items(i);
    if (f.Row() == row && (isNumber ? f.Data().Number == number : AnsiCompareText(Trim(f.Data().Name), ansi) == 0))
      return f;
  }
  throw EUsage("no field \"" + target + "\" in table " + std::to_string(t.Number));
}

// Copies of the named cells with their new values, every value checked
// against its field before anything is written.
void Assign(TTable& table, const std::vector<TAssignment>& items, TFields& changes) {
  std::set<int> seen;
  for (const TAssignment& a : items) {
    const TField& field = Target(table, a.Target);
    if (!seen.insert(field.ID()).second) throw EUsage("\"" + a.Target + "\" is given twice");
    std::string value;
    if (!TryUtf8ToAnsi(a.Value, value))
      throw EUsage("the value of \"" + a.Target + "\" has characters the register cannot hold");
    // The register ends a text at its first NUL and would keep only the part
    // before it (JSON can carry one as \u0000; a command line cannot).
    if (value.find('\0') != std::string::npos)
      throw EUsage("the value of \"" + a.Target + "\" holds a NUL character, which would cut the text short");
    // The register refuses a longer text only when its turn comes, after the
    // values before it were written.
    if (field.Data().Type != FieldTypeNumber && value.size() > static_cast<std::size_t>(std::max(field.Data().Size, 0)))
      throw EUsage("the value of \"" + a.Target + "\" is longer than the field's " +
                   std::to_string(field.Data().Size) + " characters");
    try {
      TField::CreateCopy(changes, field).SetValue(value);
    } catch (const EFieldValueError& e) {
      throw EUsage(Utf8(e.Message()));
    }
  }
}

// The first count values of changes: what the register has.
void AddWritten(TContext& c, TFields& changes, int count) {
  TSection& s = c.Report().Section("written", "Записано").Columns(
      {{"Row", "Ряд"}, {"Field", "Поле"}, {"Name", "Название"}, {"Value", "Значение"}});
  for (int i = 0; i < count; ++i) {
    const TField& f = changes.Items(i);
    s.Row({f.Row(), f.Data().Number, Utf8(f.Data().Name), ValueJson(f)});
  }
}

// A write that stopped part-way: the values written before it, the one that
// failed (the register may or may not have it) and the failure, on stdout as
// the report and counted on stderr with the last value written.
[[noreturn]] void FailPartWay(TContext& c, TFields& changes, int written, const ECliError& e) {
  AddWritten(c, changes, written);
  const TField& failed = changes.Items(written);
  c.Report()
      .Section("failed", "Не записано")
      .Add("Written", "Записано значений", written)
      .Add("Total", "Всего значений", changes.Count())
      .Add("Row", "Ряд", failed.Row())
      .Add("Field", "Поле", failed.Data().Number)
      .Add("Name", "Название", Utf8(failed.Data().Name))
      .Add("Value", "Значение", ValueJson(failed))
      .Add("Code", "Код ошибки", e.Code)
      .Add("Description", "Описание ошибки", e.Description);
  c.Report().KeepOnFailure();
  std::string summary = Format("Записано значений: %d из %d", written, changes.Count());
  if (written > 0) {
    const TField& last = changes.Items(written - 1);
    summary += Format(", последнее: ряд %d, поле %d \"%s\"", last.Row(), last.Data().Number,
                      cliText::Printable(Utf8(last.Data().Name)).c_str());
  }
  throw ECliError(e.Code, e.Description + "\n" + summary + ".");
}

void WriteValues(TContext& c, TTableSet& set, TTable& table) {
  if (c.Args().Has("set") && c.Args().Has("set-file")) throw EUsage("--set and --set-file exclude each other");
  const std::vector<TAssignment> items =
      c.Args().Has("set") ? ParseList(c.Args().Value("set")) : ParseFile(c.Args().Value("set-file"));
  TFields changes;
  Assign(table, items, changes);
  int written = 0;
  try {
    set.Write(changes, written);
  } catch (const ECliError& e) {
    if (written < changes.Count()) FailPartWay(c, changes, written, e);
    throw;
  }
  AddWritten(c, changes, changes.Count());
}

}  // namespace

void Tables(TContext& c) {
  TTableSet set(c);
  TSection& s = c.Report().Section("tables").Columns(
      {{"Table", "Таблица"}, {"Name", "Название"}, {"RowCount", "Рядов"}, {"FieldCount", "Полей"}});
  for (int i = 0; i < set.Tables().Count(); ++i) {
    const TTableRec& t = set.Tables().Items(i).Data();
    s.Row({t.Number, Utf8(t.Name), t.RowCount, t.FieldCount});
  }
}

void Table(TContext& c) {
  const int number = cliArgs::ParseInt(c.Arg(0), "TABLE", 1, 255);
  TTableSet set(c);
  TTable& table = set.Described(number);
  if (c.Args().Has("set") || c.Args().Has("set-file")) {
    WriteValues(c, set, table);
    return;
  }
  AddTableSection(c, set, table.Data());
  TSection& structure = c.Report().Section("fields").Columns({{"Field", "Поле"},
                                                                {"Name", "Название"},
                                                                {"Type", "Тип"},
                                                                {"Size", "Размер"},
                                                                {"MinValue", "Мин."},
                                                                {"MaxValue", "Макс."}});
  TFields& fields = table.Fields();
  for (int i = 0; i < std::min(fields.Count(), table.Data().FieldCount); ++i) {
    const TFieldRec& f = fields.Items(i).Data();
    const bool numeric = f.Type == FieldTypeNumber;
    structure.Row({f.Number, Utf8(f.Name), FieldTypeName(f.Type), f.Size, numeric ? Json(f.MinValue) : Json(),
                   numeric ? Json(f.MaxValue) : Json()});
  }
  set.ReadValues(table);
  TSection& values =
      c.Report().Section("values").Columns({{"Row", "Ряд"}, {"Field", "Поле"}, {"Name", "Название"}, {"Value", "Значение"}});
  for (int i = 0; i < fields.Count(); ++i) {
    const TField& f = fields.Items(i);
    values.Row({f.Row(), f.Data().Number, Utf8(f.Data().Name), ValueJson(f)});
  }
}

}  // namespace cliTables
