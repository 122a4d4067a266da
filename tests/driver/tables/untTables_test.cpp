/*
 * Checks the table list with its registry cache, and the cells of a table that are built only on
 * demand. The cache tests save a set or write registry keys by hand, then load it into a list, so
 * they fix both the stored layout and the reaction to damaged data. The remaining tests stay in
 * memory and cover value checks, identifiers and copies of field lists. The registry store
 * outlasts each test, so the fixture deletes the whole cache before a test starts.
 */
#include "driver/tables/untTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/devices/RegConst.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace {

using namespace untTables;
using namespace RegConst;

const std::string CacheKey = "A.1.2 15";
// A backslash parts key levels, so the set is one subkey of the cache root and its tables are
// subkeys of the set. The dots and the space in the key are ordinary characters.
const std::string SetKey = std::string(REGSTR_KEY_TABLEDEFS) + "\\" + CacheKey;

TFieldRec Field(int table, int number, const std::string& name, int type = FieldTypeNumber,
                int min = 0, int max = 10) {
  TFieldRec data;
  data.Name = name;
  data.Size = type == FieldTypeNumber ? 1 : 20;
  data.Table = table;
  data.Number = number;
  data.Type = type;
  data.MinValue = min;
  data.MaxValue = max;
  return data;
}

// A table with its row-1 descriptions (in the order given) and the other rows.
TTable& AddTable(TTables& tables, int number, int rows, std::vector<TFieldRec> fields) {
  // The declared FieldCount is taken from the list, so it agrees with the descriptions created
  // below. Tests that need a mismatch write the registry directly or call TTable::Create
  // themselves.
  TTableRec data{"Table " + std::to_string(number), number, rows, static_cast<int>(fields.size())};
  TTable& table = TTable::Create(tables, data);
  for (const TFieldRec& f : fields) TField::Create(table.Fields(), f);
  // Sort puts field number before row, so it has to run while only row 1 exists. After AddRows it
  // would order the cells column by column and break the row-by-row positions that the tests rely
  // on.
  table.Fields().Sort();
  table.AddRows();
  return table;
}

class TablesCacheTest : public ::testing::Test {
protected:
  TTables FTables;

  // The program's store (the driver is registered there): only the cache goes.
  void SetUp() override {
    TRegistry().DeleteKey(REGSTR_KEY_TABLEDEFS);
    // The key only names the set. A test that wants to see what was really stored gives the same
    // key to a second TTables.
    FTables.SetKey(CacheKey);
  }

  // One table key of the cache with the values named in `values`.
  static void WriteTableKey(const std::string& name, int number, int rows, int fields,
                            std::set<std::string> values = {"RowCount", "FieldCount", "TableName",
                                                            "TableNumber"}) {
    // The key name and the stored number are separate arguments, so a case can make them disagree,
    // and leaving a name out of `values` drops just that value from an otherwise whole key.
    TRegistry reg;
    // ASSERT_TRUE returns from the function it stands in, which therefore has to return void. The
    // calling test carries on after such a failure.
    ASSERT_TRUE(reg.OpenKey(SetKey + "\\" + name, true));
    if (values.count("RowCount")) reg.WriteInteger(REGSTR_VAL_ROWCOUNT, rows);
    if (values.count("FieldCount")) reg.WriteInteger(REGSTR_VAL_FIELDCOUNT, fields);
    if (values.count("TableName")) reg.WriteString(REGSTR_VAL_TABLENAME, "T" + std::to_string(number));
    if (values.count("TableNumber")) reg.WriteInteger(REGSTR_VAL_TABLENUMBER, number);
  }
  // Writes a complete description of six values. `index` is only the key's name; the field's
  // number is stored separately as a value.
  static void WriteFieldKey(const std::string& table, const std::string& index, int number) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(SetKey + "\\" + table + "\\FIELDDEFS\\" + index, true));
    reg.WriteString(REGSTR_VAL_NAME, "F" + std::to_string(number));
    for (const char* name : {REGSTR_VAL_SIZE, REGSTR_VAL_TYPE, REGSTR_VAL_MINVALUE})
      reg.WriteInteger(name, 0);
    reg.WriteInteger(REGSTR_VAL_MAXVALUE, 9);
    reg.WriteInteger(REGSTR_VAL_NUMBER, number);
  }
  // Gives the numbers in list order, so comparing the result checks the order as well as the
  // content.
  std::vector<int> Numbers() const {
    std::vector<int> result;
    for (int i = 0; i < FTables.Count(); ++i) result.push_back(FTables.Items(i).Data().Number);
    return result;
  }
};

TEST_F(TablesCacheTest, SaveWritesTheLayoutAndLoadGivesTheSameTablesInNumberOrder) {
  // Tables and fields are both added in descending order, so the ascending order expected after
  // loading cannot come from insertion. The bounds -5 and 70000 need a sign and more than 16 bits
  // to survive the registry.
  AddTable(FTables, 3, 2, {Field(3, 2, "Second", FieldTypeString, 0, 0), Field(3, 1, "First", 0, -5, 70000)});
  AddTable(FTables, 1, 1, {Field(1, 1, "Only")});
  FTables.Items(0).Fields().Items(0).SetValue("7");
  FTables.Save();

  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKeyReadOnly(SetKey + "\\3"));
  // The value names are spelled out here instead of taken from the REGSTR constants, so the check
  // holds the stored names themselves in place.
  EXPECT_EQ(reg.ReadInteger("RowCount"), 2);
  EXPECT_EQ(reg.ReadInteger("FieldCount"), 2);
  EXPECT_EQ(reg.ReadString("TableName"), "Table 3");
  EXPECT_EQ(reg.ReadInteger("TableNumber"), 3);
  // Index 0 is the first field by number; only row 1 is stored, never values.
  ASSERT_TRUE(reg.OpenKeyReadOnly(SetKey + "\\3\\FIELDDEFS\\0"));
  EXPECT_EQ(reg.ReadString("Name"), "First");
  EXPECT_EQ(reg.ReadInteger("Number"), 1);
  EXPECT_EQ(reg.ReadInteger("MinValue"), -5);
  EXPECT_EQ(reg.ReadInteger("MaxValue"), 70000);
  // The six are Name, Number, Size, Type, MinValue and MaxValue. A stored cell value would make a
  // seventh.
  EXPECT_EQ(reg.GetValueNames().size(), 6u);
  ASSERT_TRUE(reg.OpenKeyReadOnly(SetKey + "\\3\\FIELDDEFS"));
  // The table has two rows of two fields, four cells in all, but only two keys: the second row is
  // rebuilt from the first when loading.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"0", "1"}));

  // A separate list makes sure that what is checked comes from the registry and not from what
  // FTables still holds in memory.
  TTables loaded;
  loaded.SetKey(CacheKey);
  ASSERT_TRUE(loaded.Load());
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Items(0).Data().Number, 1);
  const TTable& three = *loaded.Find(3);
  EXPECT_EQ(three.Data().Name, "Table 3");
  EXPECT_EQ(three.Data().RowCount, 2);
  TFields& fields = const_cast<TTable&>(three).Fields();
  ASSERT_EQ(fields.Count(), 4);
  // Cells lie row by row, at index (row - 1) * 2 + number - 1. Row 2, field 1 is thus at index 2.
  const std::vector<std::pair<int, int>> cells = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  for (int i = 0; i < 4; ++i) {
    const TField& f = fields.Items(i);
    EXPECT_EQ(f.Row(), cells[i].first) << i;
    EXPECT_EQ(f.Data().Number, cells[i].second) << i;
    EXPECT_EQ(f.Data().Table, 3);
    EXPECT_EQ(f.Value(), "");
  }
  EXPECT_EQ(fields.Items(0).Data().MinValue, -5);
  EXPECT_EQ(fields.Items(1).Data().Type, FieldTypeString);
  EXPECT_EQ(fields.Items(1).Data().Size, 20);
  EXPECT_EQ(loaded.Find(2), nullptr);
}

TEST_F(TablesCacheTest, SaveReplacesTheWholeSetOfItsKeyOnly) {
  AddTable(FTables, 1, 1, {Field(1, 1, "A")});
  AddTable(FTables, 2, 1, {Field(2, 1, "B")});
  FTables.Save();
  TTables other;
  other.SetKey("B.2 3");
  AddTable(other, 5, 1, {Field(5, 1, "C")});
  other.Save();

  // Free takes table 2 out of the list. If the next Save only wrote over existing keys, the old
  // key of table 2 would remain and Load would give {1, 2}.
  FTables.Items(1).Free();
  FTables.Save();
  ASSERT_TRUE(FTables.Load());
  EXPECT_EQ(Numbers(), std::vector<int>{1});
  // The second set has a key of its own under the same root, so saving the first one again must
  // leave it loadable.
  ASSERT_TRUE(other.Load());
  EXPECT_EQ(other.Count(), 1);
}

TEST_F(TablesCacheTest, TableWithoutFieldDescriptionsLoadsWithoutFields) {
  // What a first opening saves: the table list before any field was read.
  TTable::Create(FTables, {"T", 4, 30, 2});
  FTables.Save();
  // The table declares two fields and has no description at all, which Load accepts. Having some
  // descriptions but fewer than declared makes it refuse the set, as the damaged cases show.
  ASSERT_TRUE(FTables.Load());
  ASSERT_EQ(FTables.Count(), 1);
  EXPECT_EQ(FTables.Items(0).Fields().Count(), 0);
  EXPECT_EQ(FTables.Items(0).Data().RowCount, 30);
}

// The largest table the register can describe loads from its 255 cached
// descriptions; every cell of a field shares that field's description, and a
// cell far down is where the layout puts it, with an identifier of its own.
TEST_F(TablesCacheTest, TheLargestTableLoadsWithOneDescriptionPerField) {
  constexpr int Rows = 65535, Columns = 255;
  std::vector<TFieldRec> defs;
  // Descriptions go in from 255 down to 1, so the positions below depend on the sort. Each field's
  // upper bound is its own number, which tells the shared descriptions apart.
  for (int f = Columns; f >= 1; --f) defs.push_back(Field(7, f, "F" + std::to_string(f), FieldTypeNumber, 0, f));
  AddTable(FTables, 7, Rows, defs);
  FTables.Save();

  TTables loaded;
  loaded.SetKey(CacheKey);
  ASSERT_TRUE(loaded.Load());
  TFields& fields = loaded.Items(0).Fields();
  // 65535 * 255 is 16711425 cells, which fits a 32-bit int.
  ASSERT_EQ(fields.Count(), Rows * Columns);
  const int last = Rows * Columns - 1;
  // Index 16711423 is 65534 * 255 + 253, hence the last row and the field before the last.
  const TField& cell = fields.Items(last - 1);  // row 65535, field 254
  EXPECT_EQ(cell.Row(), Rows);
  EXPECT_EQ(cell.Data().Number, Columns - 1);
  EXPECT_EQ(cell.Data().MaxValue, Columns - 1);
  // Addresses are compared, not contents: index 253 is field 254 of row 1, and the cell in the
  // last row must refer to that very description.
  EXPECT_EQ(&cell.Data(), &fields.Items(Columns - 2).Data());
  EXPECT_EQ(&fields.Items(Columns).Data(), &fields.Items(0).Data());  // row 2, field 1
  // Finding by identifier has to give the same object as the index did, so a cell that has been
  // made once is not built a second time.
  EXPECT_EQ(fields.Find(cell.ID()), &cell);
  std::set<int> ids{fields.Items(0).ID(), fields.Items(Columns).ID(), cell.ID(), fields.Items(last).ID()};
  EXPECT_EQ(ids.size(), 4u);
  // A cell is checked against its own field's range.
  EXPECT_THROW(fields.Items(last).SetValue("256"), EFieldValueError);
  // Field 255 was given the range 0..255, so this is its highest value and the 256 refused above
  // is one past it.
  fields.Items(last).SetValue("255");
  EXPECT_EQ(fields.Items(last).Value(), "255");
}

// Rows after the first are made when asked for; what is done to the list
// (copying, sorting, freeing, appending) gives what it gave with every cell
// made at once.
TEST(TableFieldTest, RowsMadeLaterBehaveAsCells) {
  TTables tables;
  TTable& table = AddTable(tables, 2, 4, {Field(2, 1, "A"), Field(2, 2, "B", FieldTypeString)});
  TFields& fields = table.Fields();
  ASSERT_EQ(fields.Count(), 8);
  fields.Items(5).SetValue("text");  // row 3, field 2
  const int id = fields.Items(5).ID();

  TFields copy;
  // Assign keeps the identifiers, so a cell of the copy can be found by the identifier of its
  // source, yet the copied cells belong to the new list.
  copy.Assign(fields);
  ASSERT_EQ(copy.Count(), 8);
  EXPECT_EQ(copy.Find(id)->Value(), "text");
  EXPECT_EQ(&copy.Find(id)->Owner(), &copy);
  // Each list builds row 4 for itself here and the identifiers still agree, so a cell's identifier
  // has to be settled before the cell is made.
  EXPECT_EQ(copy.Items(7).ID(), fields.Items(7).ID());  // a row made in neither list
  EXPECT_EQ(copy.Items(7).Row(), 4);
  EXPECT_EQ(&copy.Items(7).Owner(), &copy);
  copy.Items(6).SetValue("3");
  EXPECT_EQ(fields.Items(6).Value(), "");  // the copy's own values

  // Reordering and removing make every row first; cells keep their values.
  TField* kept = &fields.Items(5);
  fields.Items(2).Free();  // row 2, field 1
  ASSERT_EQ(fields.Count(), 7);
  // Removing a cell shifts the indexes but does not move the objects: row 3, field 2 goes from
  // index 5 to 4 at an unchanged address.
  EXPECT_EQ(&fields.Items(4), kept);
  EXPECT_EQ(fields.Items(4).Value(), "text");
  // With one cell gone, a row can no longer be worked out from the index. Index 2 was row 2, field
  // 1 and is now row 2, field 2.
  EXPECT_EQ(fields.Items(2).Row(), 2);
  EXPECT_EQ(fields.Items(2).Data().Number, 2);
  fields.Sort();
  std::vector<std::pair<int, int>> order;
  for (int i = 0; i < fields.Count(); ++i) order.emplace_back(fields.Items(i).Data().Number, fields.Items(i).Row());
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {1, 4}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}));
  // Create appends at the end without sorting, and the new identifier lies above those already set
  // aside for the table's rows.
  const int newID = TField::Create(fields, Field(2, 3, "C")).ID();
  EXPECT_EQ(fields.Count(), 8);
  EXPECT_EQ(fields.Items(7).ID(), newID);
  EXPECT_GT(newID, copy.Items(7).ID());
}

TEST_F(TablesCacheTest, DamagedOrMissingCaches) {
  struct Case {
    const char* name;
    std::function<void()> write;
    bool loads;
    // Numbers of the tables expected in the list after Load, also when Load fails.
    std::vector<int> tables;
  };
  // A missing table value skips just that table, and Load succeeds even if none is left. A value
  // of the wrong type, a count out of range or an incomplete set of descriptions fails the whole
  // load and leaves the list empty, as does a set without table keys.
  const std::vector<Case> cases = {
      {"no key", [] {}, false, {}},
      {"key without tables", [] { TRegistry reg; ASSERT_TRUE(reg.OpenKey(SetKey, true)); }, false, {}},
      {"a table lacking TableName is skipped",
       [] {
         WriteTableKey("1", 1, 1, 0);
         WriteTableKey("2", 2, 1, 0, {"RowCount", "FieldCount", "TableNumber"});
         WriteTableKey("3", 3, 1, 0);
       },
       true, {1, 3}},
      {"all tables lacking a value load as none",
       [] {
         WriteTableKey("1", 1, 1, 0, {"FieldCount", "TableName", "TableNumber"});
         WriteTableKey("2", 2, 1, 0, {"RowCount", "TableName", "TableNumber"});
       },
       true, {}},
      {"two field descriptions for three fields",
       [] {
         // Table 1 is whole, yet it is not kept: the fault in table 7 discards the entire set.
         WriteTableKey("1", 1, 1, 0);
         WriteTableKey("7", 7, 2, 3);
         WriteFieldKey("7", "0", 1);
         WriteFieldKey("7", "1", 2);
       },
       false, {}},
      {"too few descriptions in a one-row table",
       [] {
         WriteTableKey("7", 7, 1, 3);
         WriteFieldKey("7", "0", 1);
       },
       false, {}},
      {"a count of the wrong type",
       [] {
         WriteTableKey("1", 1, 1, 0);
         TRegistry reg;
         ASSERT_TRUE(reg.OpenKey(SetKey + "\\1", true));
         // Writing a string under the same name replaces the integer that WriteTableKey stored, so
         // the value exists but has another type.
         reg.WriteString(REGSTR_VAL_ROWCOUNT, "1");
       },
       false, {}},
      {"a field value of the wrong type",
       [] {
         WriteTableKey("1", 1, 1, 1);
         WriteFieldKey("1", "0", 1);
         TRegistry reg;
         ASSERT_TRUE(reg.OpenKey(SetKey + "\\1\\FIELDDEFS\\0", true));
         reg.WriteInteger(REGSTR_VAL_NAME, 5);
       },
       false, {}},
      {"a row count no ECR has", [] { WriteTableKey("1", 1, 0x7FFFFFFF, 0); }, false, {}},
      {"a negative field count", [] { WriteTableKey("1", 1, 1, -1); }, false, {}},
      {"key names are not interpreted",
       [] {
         WriteTableKey("x", 8, 1, 0);
         WriteTableKey("9", 9, 2, 1);
         WriteFieldKey("9", "zz", 4);
       },
       true, {8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the test and not once for each case, so the keys of the previous case
    // have to go here.
    TRegistry().DeleteKey(REGSTR_KEY_TABLEDEFS);
    c.write();
    // A table already in the list must vanish whether Load succeeds or fails; no case expects
    // number 99.
    TTable::Create(FTables, {"stale", 99, 1, 0});
    EXPECT_EQ(FTables.Load(), c.loads);
    EXPECT_EQ(Numbers(), c.tables);
  }
  // The last case: the field's number comes from its values, rows from RowCount.
  TFields& fields = FTables.Items(1).Fields();
  ASSERT_EQ(fields.Count(), 2);
  EXPECT_EQ(fields.Items(1).Data().Number, 4);
  EXPECT_EQ(fields.Items(1).Row(), 2);
}

TEST_F(TablesCacheTest, AReaderNeverSeesPartOfASavedSet) {
  // Another program refreshing the set of the same firmware build: a reader
  // that took a half-written set for the whole would list too few tables.
  for (int n = 1; n <= 12; ++n) AddTable(FTables, n, 2, {Field(n, 1, "A"), Field(n, 2, "B")});
  // A complete set has to exist before the threads start, otherwise a reader could find no set at
  // all and record -1.
  FTables.Save();
  std::atomic<bool> saving{true};
  std::thread writer([&] {
    // Only the writer uses FTables while it runs. The readers have lists of their own, so the two
    // sides meet nowhere but in the registry.
    for (int i = 0; i < 10; ++i) FTables.Save();
    saving = false;
  });
  std::set<int> seen;
  while (saving) {
    TTables reader;
    reader.SetKey(CacheKey);
    // A failed load counts as -1, so a moment when the old set is gone and the new one is not
    // there yet would show up just like a short count.
    seen.insert(reader.Load() ? reader.Count() : -1);
  }
  writer.join();
  EXPECT_EQ(seen, std::set<int>{12});
}

TEST_F(TablesCacheTest, KeysThatWouldNameAnotherSetAreNeverCached) {
  AddTable(FTables, 1, 1, {Field(1, 1, "A")});
  FTables.Save();
  // Joined to the cache root, the second key is the path of table 1 inside the set saved above.
  // Saving under it would replace part of that set.
  for (const char* key : {"", "A.1.2 15\\1"}) {
    SCOPED_TRACE(key);
    TTables tables;
    tables.SetKey(key);
    EXPECT_FALSE(tables.Load());
    tables.Save();
  }
  ASSERT_TRUE(FTables.Load());
  EXPECT_EQ(Numbers(), std::vector<int>{1});
}

// Builds 256 apart have sets of their own.
TEST(TableFieldTest, CacheKeyIsTheVersionAndTheWholeBuild) {
  // The namespace has to be given: plain CacheKey is the string constant above, which hides the
  // function.
  EXPECT_EQ(untTables::CacheKey("2.1", 3455), "2.13455");
  // 3455 and 3711 share the low byte 127, so a key made from that byte alone would give both
  // builds one set.
  EXPECT_EQ(untTables::CacheKey("2.1", 3455 + 256), "2.13711");
  EXPECT_EQ(untTables::CacheKey("A.1", 0), "A.10");
}

TEST(TableFieldTest, SetValueValidatesNumbersOnly) {
  struct Case {
    int type;
    const char* text;
    const char* error;  // UTF-8; empty when accepted
  };
  // Text is parsed before its range is checked: -1 is a number outside 0..10, while 4294967295
  // does not fit a signed 32-bit integer and is reported as no integer at all.
  const std::vector<Case> cases = {
      {FieldTypeNumber, "12",
       "Неверное значение поля \"Сумма\" (12).\r\nЗначения поля должны находиться в диапазоне 0..10."},
      {FieldTypeNumber, "-1",
       "Неверное значение поля \"Сумма\" (-1).\r\nЗначения поля должны находиться в диапазоне 0..10."},
      {FieldTypeNumber, "1a", "Неверное значение поля \"Сумма\".\r\n\"1a\" не является целым числом."},
      {FieldTypeNumber, "4294967295",
       "Неверное значение поля \"Сумма\".\r\n\"4294967295\" не является целым числом."},
      {FieldTypeNumber, "", "Неверное значение поля \"Сумма\".\r\n\"\" не является целым числом."},
      {FieldTypeNumber, "10", ""},
      {FieldTypeNumber, "007", ""},
      {FieldTypeString, "1a", ""},
      {FieldTypeString, "longer than the size of the field", ""},
  };
  TFields fields;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TField& field = TField::Create(fields, Field(1, 1, Utf8ToAnsi("Сумма"), c.type));
    // A valid value goes in first, so the test can see that a refused one leaves it in place.
    field.SetValue("3");
    if (*c.error) {
      try {
        field.SetValue(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const EFieldValueError& e) {
        EXPECT_EQ(AnsiToUtf8(e.Message()), c.error);
      }
      EXPECT_EQ(field.Value(), "3");
    } else {
      field.SetValue(c.text);
      EXPECT_EQ(field.Value(), c.text);  // as typed, not normalised
    }
  }
}

TEST(TableFieldTest, IdentifiersAreUniqueAcrossThreadsAndKeptByCopies) {
  constexpr int PerThread = 2000;
  std::vector<TFields> lists(4);
  std::vector<std::thread> threads;
  // Each thread fills its own list, which leaves the source of identifiers as the only thing they
  // share.
  for (TFields& list : lists)
    threads.emplace_back([&list] {
      for (int i = 0; i < PerThread; ++i) TField::Create(list, Field(1, 1, "F"));
    });
  for (std::thread& t : threads) t.join();
  std::set<int> ids;
  for (const TFields& list : lists)
    for (int i = 0; i < list.Count(); ++i) {
      // Identifiers start above zero, so the search for -1 further down cannot match a field.
      EXPECT_GT(list.Items(i).ID(), 0);
      ids.insert(list.Items(i).ID());
    }
  EXPECT_EQ(ids.size(), 4u * PerThread);

  TFields& source = lists[0];
  source.Items(1).SetRow(5);
  source.Items(1).SetValue("9");
  TFields copy;
  // This field is in the copy before Assign. The equal counts below show that Assign replaces the
  // content: 2000 fields, not 2001.
  TField::Create(copy, Field(2, 2, "gone"));
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), source.Count());
  const TField* found = copy.Find(source.Items(1).ID());
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found, &source.Items(1));
  EXPECT_EQ(&found->Owner(), &copy);
  EXPECT_EQ(found->Row(), 5);
  EXPECT_EQ(found->Value(), "9");
  EXPECT_EQ(copy.Find(-1), nullptr);
  // A new field after all of them still gets an identifier of its own.
  EXPECT_GT(TField::Create(copy, Field(1, 1, "new")).ID(), *ids.rbegin());
}

}  // namespace
