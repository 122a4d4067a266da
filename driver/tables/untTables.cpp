/*
 * Keeps tables, field lists and cells in memory and mirrors their descriptions, not the values, in
 * the registry. A field list starts with row 1's cells; TFields::AddRows puts the further rows
 * behind them as a block that shares those descriptions and makes cells on demand. Creating,
 * freeing or sorting cells first flattens the block into the plain list. Load rebuilds tables and
 * fields from the key derived from FKey, and Save rewrites that key in one transaction; both
 * report a failure by their result. Row 1 has to be complete and in field order before the further
 * rows are added.
 */
#include "driver/tables/untTables.h"

#include <algorithm>
#include <atomic>

#include "driver/devices/RegConst.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace untTables {

using namespace RegConst;

namespace {

// Identifiers of new fields, for the whole process: jobs create fields on
// their worker threads while an editor may create others.
std::atomic<int> LastFieldID{0};

// The widest counts the ECR's descriptions can carry (two bytes of rows, one
// byte of fields); a cache claiming more is damaged, not a table to build.
constexpr int MaxRowCount = 0xFFFF;
constexpr int MaxFieldCount = 0xFF;

// The item has to be in the list, as the search result is used untested. Ownership passes to the
// caller, so the object outlives the erase and dies with the returned pointer.
template <class T>
std::unique_ptr<T> Extract(std::vector<std::unique_ptr<T>>& items, const T& item) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&item](const std::unique_ptr<T>& p) { return p.get() == &item; });
  std::unique_ptr<T> result = std::move(*it);
  items.erase(it);
  return result;
}

template <class T>
T& ItemAt(const std::vector<std::unique_ptr<T>>& items, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= items.size())
    throw Exception(Format("List index out of bounds (%d)", i));
  return *items[static_cast<std::size_t>(i)];
}

bool HasValues(TRegistry& reg, std::initializer_list<const char*> names) {
  return std::all_of(names.begin(), names.end(),
                     [&reg](const char* name) { return reg.ValueExists(name); });
}

void CheckCount(int value, int max) {
  if (value < 0 || value > max) throw Exception(Format("Invalid count %d in the table cache", value));
}

std::string TableKey(const std::string& setKey, int number) {
  return setKey + "\\" + IntToStr(number);
}

std::string FieldDefsKey(const std::string& tableKey) {
  return tableKey + "\\" + REGSTR_KEY_FIELDDEFS;
}

}  // namespace

// --- TField ---

TField::TField(TFields& owner, int id, TData data, int row)
    : FOwner(owner), FID(id), FRow(row), FData(std::move(data)) {}

// Flattening comes first because block cells follow FItems in list order: a cell pushed before
// that would land between row 1 and the later rows.
TField& TField::Create(TFields& owner, const TFieldRec& data) {
  owner.Flatten();
  std::unique_ptr<TField> item(new TField(owner, ++LastFieldID, std::make_shared<const TFieldRec>(data), 1));
  owner.FItems.push_back(std::move(item));
  return *owner.FItems.back();
}

std::unique_ptr<TField> TField::CopyFor(TFields& owner) const {
  std::unique_ptr<TField> item(new TField(owner, FID, FData, FRow));
  item->FValue = FValue;
  return item;
}

// source may itself be a block cell of owner: flattening moves the pointers, not the cells, so the
// reference stays valid.
TField& TField::CreateCopy(TFields& owner, const TField& source) {
  owner.Flatten();
  owner.FItems.push_back(source.CopyFor(owner));
  return *owner.FItems.back();
}

// Extract searches FItems alone, hence the flattening. The cell is destroyed as self goes out of
// scope, so nothing may use it after this call.
void TField::Free() {
  FOwner.Flatten();
  std::unique_ptr<TField> self = Extract(FOwner.FItems, *this);
}

// The value is assigned last, so each throw leaves the old one. With a range of 0..10, "10" is
// stored as typed while "11" raises; types other than FieldTypeNumber skip both checks.
void TField::SetValue(const std::string& text) {
  const TFieldRec& data = *FData;
  if (data.Type == FieldTypeNumber) {
    std::int32_t number = 0;
    try {
      number = StrToInt(text);
    } catch (const EConvertError&) {
      const std::string format = Utf8ToAnsi(
          "Неверное значение поля \"%s\".\r\n\"%s\" не является целым числом.");
      throw EFieldValueError(Format(format.c_str(), data.Name.c_str(), text.c_str()));
    }
    if (number < data.MinValue || number > data.MaxValue) {
      const std::string format = Utf8ToAnsi(
          "Неверное значение поля \"%s\" (%d).\r\n"
          "Значения поля должны находиться в диапазоне %d..%d.");
      throw EFieldValueError(
          Format(format.c_str(), data.Name.c_str(), number, data.MinValue, data.MaxValue));
    }
  }
  FValue = text;
}

// --- TFields ---

TFields::TFields() = default;

TFields::~TFields() = default;

int TFields::Count() const { return static_cast<int>(FItems.size()) + FBlock.Count(); }

// With 3 listed cells and a block of 9, index 3 is the block's first cell and 11 its last; 12
// falls through to ItemAt, which throws.
TField& TFields::Items(int i) const {
  const int listed = static_cast<int>(FItems.size());
  if (i >= listed && i - listed < FBlock.Count()) return BlockCell(i - listed);
  return ItemAt(FItems, i);
}

// Cells are numbered row by row: with 3 columns, index 7 is row entry 2, column 1, its identifier
// FirstID + 7 and its row FirstRow + 2. The whole row is made at once, so an empty entry means not
// made yet. A const caller can therefore change the block.
TField& TFields::BlockCell(int index) const {
  const int columns = static_cast<int>(FBlock.Columns.size());
  const int rowIndex = index / columns;
  std::vector<std::unique_ptr<TField>>& row = FBlock.Rows[static_cast<std::size_t>(rowIndex)];
  if (row.empty()) {
    TFields& self = const_cast<TFields&>(*this);
    row.reserve(FBlock.Columns.size());
    const int firstID = FBlock.FirstID + rowIndex * columns;
    for (int c = 0; c < columns; ++c)
      row.push_back(std::unique_ptr<TField>(new TField(
          self, firstID + c, FBlock.Columns[static_cast<std::size_t>(c)], FBlock.FirstRow + rowIndex)));
  }
  return *row[static_cast<std::size_t>(index % columns)];
}

// Rows already made keep their cells and values; the others are made here with the identifiers
// reserved for them.
void TFields::Flatten() {
  const int count = FBlock.Count();
  if (count == 0) {
    FBlock = TRowBlock();
    return;
  }
  FItems.reserve(FItems.size() + static_cast<std::size_t>(count));
  const int columns = static_cast<int>(FBlock.Columns.size());
  for (int i = 0; i < count; i += columns) {
    BlockCell(i);
    for (std::unique_ptr<TField>& cell : FBlock.Rows[static_cast<std::size_t>(i / columns)])
      FItems.push_back(std::move(cell));
  }
  FBlock = TRowBlock();
}

// Adding rows 2..4 with 3 columns reserves 9 identifiers; if the last one given was 3, FirstID is
// 4 and the cells get 4..12. The single fetch_add keeps the run unbroken while other threads
// create fields. A table of one row arrives with lastRow below firstRow and gets no block.
void TFields::AddRows(int columns, int firstRow, int lastRow) {
  Flatten();
  if (columns < 1 || lastRow < firstRow) return;
  const int rows = lastRow - firstRow + 1;
  for (int c = 0; c < columns; ++c) FBlock.Columns.push_back(FItems[static_cast<std::size_t>(c)]->FData);
  FBlock.FirstRow = firstRow;
  FBlock.FirstID = LastFieldID.fetch_add(rows * columns) + 1;
  FBlock.Rows.resize(static_cast<std::size_t>(rows));
}

void TFields::Clear() {
  FItems.clear();
  FBlock = TRowBlock();
}

// Over several rows this groups by field number, not by row: two rows of fields 1 and 2 come out
// as 1, 1, 2, 2. LoadFields therefore sorts while only row 1 is there, which also leaves no block
// to flatten.
void TFields::Sort() {
  Flatten();
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::unique_ptr<TField>& a, const std::unique_ptr<TField>& b) {
                     return a->Data().Number < b->Data().Number;
                   });
}

TField* TFields::Find(int id) const {
  for (const auto& item : FItems)
    if (item->ID() == id) return item.get();
  // Block identifiers are consecutive, so the cell follows by subtraction; finding it makes its
  // row. An empty block has a count of 0 and matches nothing.
  if (id >= FBlock.FirstID && id - FBlock.FirstID < FBlock.Count()) return &BlockCell(id - FBlock.FirstID);
  return nullptr;
}

void TFields::Assign(const TFields& source) {
  if (&source == this) return;
  Clear();
  FItems.reserve(source.FItems.size());
  for (const auto& item : source.FItems) FItems.push_back(item->CopyFor(*this));
  FBlock.Columns = source.FBlock.Columns;
  FBlock.FirstRow = source.FBlock.FirstRow;
  // With the same FirstID, a row made later in either list gets the same identifiers as in the
  // other.
  FBlock.FirstID = source.FBlock.FirstID;
  FBlock.Rows.resize(source.FBlock.Rows.size());
  for (std::size_t r = 0; r < FBlock.Rows.size(); ++r)
    for (const auto& cell : source.FBlock.Rows[r]) FBlock.Rows[r].push_back(cell->CopyFor(*this));
}

// --- TTable ---

TTable::TTable(TTables& owner, const TTableRec& data) : FOwner(owner), FData(data) {}

TTable::~TTable() = default;

TTable& TTable::Create(TTables& owner, const TTableRec& data) {
  std::unique_ptr<TTable> item(new TTable(owner, data));
  owner.FItems.push_back(std::move(item));
  return *owner.FItems.back();
}

void TTable::Free() { std::unique_ptr<TTable> self = Extract(FOwner.FItems, *this); }

TFields& TTable::Fields() {
  if (!FFields) FFields = std::make_unique<TFields>();
  return *FFields;
}

void TTable::AddRows() {
  TFields& fields = Fields();
  if (fields.Count() < FData.FieldCount)
    throw Exception(Format("Table %d has %d of its %d field descriptions", FData.Number,
                           fields.Count(), FData.FieldCount));
  fields.AddRows(FData.FieldCount, 2, FData.RowCount);
}

void TTable::LoadFields() {
  if (FOwner.RegKey().empty()) return;
  const std::string key = FieldDefsKey(TableKey(FOwner.RegKey(), FData.Number));
  TRegistry reg(KEY_READ);
  if (!reg.OpenKeyReadOnly(key)) return;
  TFields& fields = Fields();
  fields.Clear();
  const std::vector<std::string> names = reg.GetKeyNames();
  for (const std::string& name : names) {
    if (!reg.OpenKeyReadOnly(key + "\\" + name)) continue;
    // A skipped field leaves the list short: with 4 complete fields of 5, AddRows throws, and Load
    // then drops the whole set.
    if (!HasValues(reg, {REGSTR_VAL_NAME, REGSTR_VAL_SIZE, REGSTR_VAL_NUMBER, REGSTR_VAL_TYPE,
                         REGSTR_VAL_MINVALUE, REGSTR_VAL_MAXVALUE}))
      continue;
    TFieldRec data;
    data.Name = reg.ReadString(REGSTR_VAL_NAME);
    data.Size = reg.ReadInteger(REGSTR_VAL_SIZE);
    data.Table = FData.Number;
    data.Number = reg.ReadInteger(REGSTR_VAL_NUMBER);
    data.Type = reg.ReadInteger(REGSTR_VAL_TYPE);
    data.MinValue = reg.ReadInteger(REGSTR_VAL_MINVALUE);
    data.MaxValue = reg.ReadInteger(REGSTR_VAL_MAXVALUE);
    TField::Create(fields, data);
  }
  // Key names need not come in field order, and AddRows takes the first FieldCount cells as its
  // columns.
  fields.Sort();
  AddRows();
}

// Indices below FieldCount are row 1, so no later row is written. Subkeys are numbered from 0,
// while the field number is stored as a value; loading relies on the value, not on the subkey's
// name.
void TTable::WriteFields(TRegistry& reg) const {
  if (!FFields || FData.FieldCount < 1 || FFields->Count() < FData.FieldCount) return;
  const std::string key = FieldDefsKey(TableKey(FOwner.RegKey(), FData.Number));
  for (int i = 0; i < FData.FieldCount; ++i) {
    if (!reg.OpenKey(key + "\\" + IntToStr(i), true))
      throw ERegistryException("Cannot create " + key);
    const TFieldRec& data = FFields->Items(i).Data();
    reg.WriteString(REGSTR_VAL_NAME, data.Name);
    reg.WriteInteger(REGSTR_VAL_SIZE, data.Size);
    reg.WriteInteger(REGSTR_VAL_NUMBER, data.Number);
    reg.WriteInteger(REGSTR_VAL_TYPE, data.Type);
    reg.WriteInteger(REGSTR_VAL_MINVALUE, data.MinValue);
    reg.WriteInteger(REGSTR_VAL_MAXVALUE, data.MaxValue);
  }
}

std::string TTable::SaveFields() const {
  if (FOwner.RegKey().empty()) return "";
  try {
    TRegTransaction transaction;
    TRegistry reg;
    WriteFields(reg);
    reg.CloseKey();
    transaction.Commit();
  } catch (const Exception& e) {
    // The cache is an optimisation: a store that refuses it costs a re-read.
    return e.Message();
  }
  return "";
}

// --- TTables ---

std::string CacheKey(const std::string& softwareVersion, int build) {
  return Format("%s%d", softwareVersion.c_str(), build);
}

TTables::TTables() = default;

TTables::~TTables() = default;

TTable& TTables::Items(int i) const { return ItemAt(FItems, i); }

TTable* TTables::Find(int number) const {
  for (const auto& item : FItems)
    if (item->Data().Number == number) return item.get();
  return nullptr;
}

void TTables::Clear() { FItems.clear(); }

void TTables::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::unique_ptr<TTable>& a, const std::unique_ptr<TTable>& b) {
                     return a->Data().Number < b->Data().Number;
                   });
}

std::string TTables::RegKey() const {
  // The key text comes from the ECR: an empty one would name the whole cache
  // and a backslash a key of another set, so such a set is never cached.
  if (FKey.empty() || FKey.find('\\') != std::string::npos) return "";
  return std::string(REGSTR_KEY_TABLEDEFS) + "\\" + FKey;
}

// The list is cleared first, so each false result leaves it empty, also when a table fails after
// others were created.
bool TTables::Load() {
  Clear();
  const std::string key = RegKey();
  if (key.empty()) return false;
  try {
    TRegistry reg(KEY_READ);
    if (!reg.OpenKeyReadOnly(key)) return false;
    const std::vector<std::string> names = reg.GetKeyNames();
    if (names.empty()) return false;
    for (const std::string& name : names) {
      if (!reg.OpenKeyReadOnly(key + "\\" + name)) continue;
      if (!HasValues(reg, {REGSTR_VAL_ROWCOUNT, REGSTR_VAL_TABLENAME, REGSTR_VAL_FIELDCOUNT,
                           REGSTR_VAL_TABLENUMBER}))
        continue;
      TTableRec data;
      data.RowCount = reg.ReadInteger(REGSTR_VAL_ROWCOUNT);
      data.Name = reg.ReadString(REGSTR_VAL_TABLENAME);
      data.FieldCount = reg.ReadInteger(REGSTR_VAL_FIELDCOUNT);
      data.Number = reg.ReadInteger(REGSTR_VAL_TABLENUMBER);
      CheckCount(data.RowCount, MaxRowCount);
      CheckCount(data.FieldCount, MaxFieldCount);
      TTable::Create(*this, data).LoadFields();
    }
    Sort();
    return true;
  } catch (const Exception&) {
    Clear();
    return false;
  }
}

std::string TTables::Save() const {
  const std::string key = RegKey();
  if (key.empty()) return "";
  try {
    // One change of the store: another program reading the cache of the same
    // build, or this one ended half-way, would otherwise take part of the set
    // for all of it.
    TRegTransaction transaction;
    TRegistry reg;
    // Deleting the whole set first removes tables that are no longer in the list.
    reg.DeleteKey(key);
    for (const auto& table : FItems) {
      const TTableRec& data = table->Data();
      if (!reg.OpenKey(TableKey(key, data.Number), true))
        throw ERegistryException("Cannot create " + key);
      reg.WriteInteger(REGSTR_VAL_ROWCOUNT, data.RowCount);
      reg.WriteInteger(REGSTR_VAL_FIELDCOUNT, data.FieldCount);
      reg.WriteString(REGSTR_VAL_TABLENAME, data.Name);
      reg.WriteInteger(REGSTR_VAL_TABLENUMBER, data.Number);
      // Comes after the table's own values because it points reg at the field subkeys.
      table->WriteFields(reg);
    }
    reg.CloseKey();
    transaction.Commit();
  } catch (const Exception& e) {
    // As SaveFields: the next opening reads from the ECR again.
    return e.Message();
  }
  return "";
}

}  // namespace untTables
