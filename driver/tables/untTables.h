#pragma once
// The ECR's internal tables as the table editor sees them: table and field
// descriptions with the values of every cell, and their cache in the current
// user's registry, one set per firmware build, so that the descriptions are
// read from the ECR only once.
//
// Tables, field lists and fields are owning lists with back-links: an item is
// created into its list and freed from it; clearing or freeing the list frees
// the items.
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

// One cell of a table: a field description, the row and the value text.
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
  const TFieldRec& Data() const { return FData; }
  // Empty until read from the ECR or accepted from the user.
  const std::string& Value() const { return FValue; }

  // Validates text against the description (a number in MinValue..MaxValue for
  // a numeric field, anything for a string field) and stores it as given.
  // EFieldValueError with the user's message; the old value stays then.
  void SetValue(const std::string& text);

private:
  TField(TFields& owner, int id, const TFieldRec& data);

  TFields& FOwner;
  int FID;
  int FRow = 1;
  std::string FValue;
  TFieldRec FData;
};

class TFields {
public:
  TFields();
  ~TFields();
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Exception for an index outside the list.
  TField& Items(int i) const;
  void Clear();
  // Ascending field number, stable (rows keep their order among equal numbers).
  void Sort();
  TField* Find(int id) const;
  // Replaces the list with copies of source's fields (identifiers kept).
  void Assign(const TFields& source);

private:
  friend class TField;
  std::vector<std::unique_ptr<TField>> FItems;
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
  // of the first FieldCount fields. Exception when fewer than FieldCount are
  // there.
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

class TTables {
public:
  TTables();
  ~TTables();
  TTables(const TTables&) = delete;
  TTables& operator=(const TTables&) = delete;

  // The set's name in the cache: the property page takes the ECR's software
  // version text followed by its build number.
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
