#pragma once
// The ECR's internal tables as the table editor sees them: table and field
// descriptions with the values of every cell, and their cache in the current
// user's registry, one set per firmware build, so that the descriptions are
// read from the ECR only once.
//
// Tables, field lists and fields are owning lists with back-links: an item is
// created into its list and freed from it; clearing or freeing the list frees
// the items. A table may have 65535 rows of 255 fields: its rows after the
// first are copies of row 1's descriptions, so a field list holds them as a
// block whose cells are made a row at a time when first asked for, and every
// cell shares its field's description instead of holding a copy.
#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

class TRegistry;

namespace untTables {

struct TTableRec {
  std::string Name;
  int Number = 0;  // 1-based, as the ECR counts
  int RowCount = 0;
  int FieldCount = 0;
};

inline constexpr int FieldTypeNumber = 0;
inline constexpr int FieldTypeString = 1;

struct TFieldRec {
  std::string Name;
  int Size = 0;
  int Table = 0;
  int Number = 0;  // within a row, 1-based
  int Type = FieldTypeNumber;
  int MinValue = 0;
  int MaxValue = 0;
};

// A value that does not fit its field; the message is for the user.
class EFieldValueError : public Exception {
public:
  using Exception::Exception;
};

class TFields;
class TTables;

// One cell of a table: a field description (shared by the cells of that field
// in every row and every copy), the row and the value text.
class TField {
public:
  // A field with a new identifier and row 1 (the creator sets the row).
  static TField& Create(TFields& owner, const TFieldRec& data);
  // A copy of source with its identifier, row, value and description.
  static TField& CreateCopy(TFields& owner, const TField& source);
  void Free();

  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TFields& Owner() const { return FOwner; }
  // Unique within the process: the editor finds a cell again by it after the
  // list was copied or re-read.
  int ID() const { return FID; }
  int Row() const { return FRow; }
  void SetRow(int value) { FRow = value; }
  const TFieldRec& Data() const { return *FData; }
  // Empty until read from the ECR or accepted from the user.
  const std::string& Value() const { return FValue; }

  // Validates text against the description (a number in MinValue..MaxValue for
  // a numeric field, anything for a string field) and stores it as given.
  // EFieldValueError with the user's message; the old value stays then.
  void SetValue(const std::string& text);

private:
  friend class TFields;
  using TData = std::shared_ptr<const TFieldRec>;
  TField(TFields& owner, int id, TData data, int row);
  // The copy in owner, as CreateCopy gives it, not yet in owner's list.
  std::unique_ptr<TField> CopyFor(TFields& owner) const;

  TFields& FOwner;
  int FID;
  int FRow;
  std::string FValue;
  TData FData;
};

class TFields {
public:
  TFields();
  ~TFields();
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  // Counts the cells of rows not made yet without making them.
  int Count() const;
  // Exception for an index outside the list. A cell of a row not made yet
  // makes that row.
  TField& Items(int i) const;
  void Clear();
  // Ascending field number, stable (rows keep their order among equal numbers).
  void Sort();
  TField* Find(int id) const;
  // Replaces the list with copies of source's fields (identifiers kept); rows
  // of source not made yet stay so in the copy.
  void Assign(const TFields& source);

private:
  friend class TField;
  friend class TTable;

  // Appends, for each row from firstRow to lastRow, a new cell of that row for
  // each of the first `columns` fields, made when first asked for. The caller
  // has checked that those fields are there.
  void AddRows(int columns, int firstRow, int lastRow);

  // Rows of copies of the first fields' descriptions, made one row at a time
  // when a cell of the row is first asked for. Their identifiers are taken
  // together, row by row, so a cell not made yet already has its own.
  struct TRowBlock {
    std::vector<TField::TData> Columns;
    int FirstRow = 0;
    int FirstID = 0;
    // One entry per row, empty until made.
    std::vector<std::vector<std::unique_ptr<TField>>> Rows;
    int Count() const { return static_cast<int>(Rows.size() * Columns.size()); }
  };

  TField& BlockCell(int index) const;
  // Makes every row of the block and lists its cells as ordinary ones: before
  // anything that reorders, removes or appends cells.
  void Flatten();

  std::vector<std::unique_ptr<TField>> FItems;
  // After FItems in list order; mutable since reading a cell makes its row.
  mutable TRowBlock FBlock;
};

class TTable {
public:
  static TTable& Create(TTables& owner, const TTableRec& data);
  void Free();

  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;
  ~TTable();

  TTables& Owner() const { return FOwner; }
  const TTableRec& Data() const { return FData; }
  // Created empty on first use. For a table whose descriptions are known it
  // holds RowCount x FieldCount cells: row 1 by field number, then row by row.
  TFields& Fields();

  // Appends, for each row from 2 to RowCount, a new field of that row for each
  // of the first FieldCount fields (made when first asked for). Exception when
  // fewer than FieldCount are there.
  void AddRows();

  // The row-1 field descriptions from the cache of the owner's key; nothing
  // when the cache has none for this table. Exception on a damaged cache.
  void LoadFields();
  // Writes the row-1 field descriptions (never values) into the cache, as one
  // change of the store; nothing when the descriptions are not all there.
  // A failure costs only a re-read later: it is returned (the store's
  // message, 8-bit; empty when saved) for the caller to mention or not.
  std::string SaveFields() const;

private:
  friend class TTables;
  TTable(TTables& owner, const TTableRec& data);
  // SaveFields that raises: a failure ends the whole TTables::Save.
  void WriteFields(TRegistry& reg) const;

  TTables& FOwner;
  TTableRec FData;
  std::unique_ptr<TFields> FFields;
};

// The cache key of one firmware build: its software version text followed by
// the whole build number in decimal ("2.1" and 13455 give "2.113455"). Every
// client of the cache composes it here, so they all share one set per build.
std::string CacheKey(const std::string& softwareVersion, int build);

class TTables {
public:
  TTables();
  ~TTables();
  TTables(const TTables&) = delete;
  TTables& operator=(const TTables&) = delete;

  // The set's name in the cache: CacheKey of the ECR's firmware.
  const std::string& Key() const { return FKey; }
  void SetKey(const std::string& value) { FKey = value; }

  int Count() const { return static_cast<int>(FItems.size()); }
  TTable& Items(int i) const;
  TTable* Find(int number) const;
  void Clear();
  void Sort();

  // Replaces the list with the cached set of Key. False, with an empty list,
  // when there is no cached set or it is damaged.
  bool Load();
  // Replaces the cached set of Key with this list, as one change of the
  // store. A failure leaves the cached set as it was and is returned as
  // SaveFields returns it.
  std::string Save() const;

  // The cache key of this set, relative to the current user's hive.
  std::string RegKey() const;

private:
  friend class TTable;
  std::vector<std::unique_ptr<TTable>> FItems;
  std::string FKey;
};

}  // namespace untTables
