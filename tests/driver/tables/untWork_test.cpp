/*
 * Runs the four table jobs against an emulated register and checks the requests sent, the
 * resulting lists and the progress shown to the owner. The jobs build on each other: ReadFieldDefs
 * creates the cells that ReadFields fills, and copies of such cells form the list that WriteFields
 * sends. A job that cannot finish throws ECustomError, with -5 for a cancel and -199 for a failure
 * in the work itself. The last tests use the progress display alone, without a register.
 */
#include "driver/tables/untWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/commands/untError.h"
#include "driver/tables/untTables.h"
#include "platform/CodePage.h"
#include "tests/driver/tables/TablesTest.h"

namespace {

using namespace untTables;
using namespace untWork;
using TablesTest::TTablesTest;

constexpr BYTE CmdTableInfo = 0x2D, CmdFieldInfo = 0x2E, CmdGetTable = 0x1F, CmdSetTable = 0x1E;
const std::string CancelText = "Работа драйвера прервана пользователем";

// The failure a job ends with: code and message (UTF-8); code 0 for none.
template <class F>
std::pair<int, std::string> Failure(F&& job) {
  // Only ECustomError is turned into a pair. Any other exception leaves the helper and fails the
  // test.
  try {
    job();
  } catch (const untError::ECustomError& e) {
    return {e.Code, AnsiToUtf8(e.Message())};
  }
  return {0, ""};
}

// Table 2 of the default state: 30 rows of a password (number) and a name.
TTable& CashiersTable(TTables& tables) { return TTable::Create(tables, {"", 2, 30, 2}); }

TEST_F(TTablesTest, TablesReadEndsAtTheFirstMissingTableWithTheBarFull) {
  TTables tables;
  // Table 40 must be gone afterwards, since ReadTables replaces the content of the list.
  TTable::Create(tables, {"stale", 40, 1, 1});
  ReadTables(Owner(), Driver(), tables);

  ASSERT_EQ(tables.Count(), 12);
  // Twelve requests bring a table each, and the thirteenth is the one whose answer ends the
  // reading.
  EXPECT_EQ(Requests(CmdTableInfo), 13u);
  const EmuState::TState state = Emu().State(2);
  for (int i = 0; i < 12; ++i) {
    const TTableRec& t = tables.Items(i).Data();
    EXPECT_EQ(t.Number, i + 1);
    EXPECT_EQ(t.Name, state.Tables[i].Name);
    EXPECT_EQ(t.RowCount, state.Tables[i].RowCount);
    EXPECT_EQ(t.FieldCount, static_cast<int>(state.Tables[i].Fields.size()));
  }
  EXPECT_TRUE(Seen.Completed);
  EXPECT_EQ(Seen.Caption, "Чтение описаний таблиц...");
  EXPECT_EQ(Seen.Info, "Прочитано таблиц: 12");
  // Twelve tables were read, so this maximum is no count of them, and the position only has to
  // have reached it.
  EXPECT_EQ(Seen.Maximum, 10);
  EXPECT_GE(Seen.Position, Seen.Maximum);
}

TEST_F(TTablesTest, CancelEndsEachJobWithMinus5KeepingWhatWasRead) {
  TTables tables;
  // Owner(3) cancels after three steps: three requests have gone out and their three tables stay
  // in the list.
  EXPECT_EQ(Failure([&] { ReadTables(Owner(3), Driver(), tables); }), std::make_pair(-5, CancelText));
  EXPECT_EQ(tables.Count(), 3);
  EXPECT_EQ(Requests(CmdTableInfo), 3u);  // nothing after the cancel
  EXPECT_FALSE(Seen.Completed);

  TTable& table = CashiersTable(tables);
  EXPECT_EQ(Failure([&] { ReadFieldDefs(Owner(1), Driver(), table); }), std::make_pair(-5, CancelText));
  ASSERT_EQ(table.Fields().Count(), 1);  // the description read, no rows made
  EXPECT_EQ(AnsiToUtf8(table.Fields().Items(0).Data().Name), "Пароль");

  // Reading again after the cancel starts afresh. The list holds exactly 30 * 2 cells, and the
  // description left from the cancelled run is not counted twice.
  ReadFieldDefs(Owner(), Driver(), table);
  ASSERT_EQ(table.Fields().Count(), 60);
  EXPECT_EQ(Failure([&] { ReadFields(Owner(5), Driver(), table); }), std::make_pair(-5, CancelText));
  EXPECT_EQ(Requests(CmdGetTable), 5u);
  // Values arrive in list order, so the cells at 0 to 4 are filled and those from 5 on are still
  // empty.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(table.Fields().Items(i).Value().empty(), i >= 5) << i;

  TFields changes;
  // Indexes 0, 2, 4 and 6 are field 1 of rows 1 to 4. The changes are made on copies, so the
  // table's own cells keep what was read.
  for (int i = 0; i < 4; ++i) TField::CreateCopy(changes, table.Fields().Items(2 * i)).SetValue("77");
  EXPECT_EQ(Failure([&] { WriteFields(Owner(2), Driver(), changes); }), std::make_pair(-5, CancelText));
  EXPECT_EQ(Requests(CmdSetTable), 2u);
  const EmuState::TState state = Emu().State(2);
  // Two writes went out before the cancel, for rows 1 and 2. The emulator counts rows from 0, so
  // Numbers[1] is row 2, already changed, and Numbers[2] is row 3, untouched.
  EXPECT_EQ(state.Tables[1].Fields[0].Numbers[1], 77);
  EXPECT_NE(state.Tables[1].Fields[0].Numbers[2], 77);
}

TEST_F(TTablesTest, FieldDescriptionsAndValuesOfA30By2Table) {
  TTables tables;
  TTable& table = CashiersTable(tables);
  ReadFieldDefs(Owner(), Driver(), table);
  // One request per field is enough for 60 cells, because the later rows reuse the descriptions.
  EXPECT_EQ(Requests(CmdFieldInfo), 2u);
  EXPECT_EQ(Seen.Caption, "Чтение описаний полей...");
  EXPECT_EQ(Seen.Info, "Полей всего: 2 Прочитано: 2");
  EXPECT_EQ(Seen.Maximum, 2);
  EXPECT_EQ(Seen.Position, 2);

  const EmuState::TState state = Emu().State(2);
  // The emulator's tables are counted from 0, so table 2 is at index 1.
  const EmuState::TTable& emulated = state.Tables[1];
  TFields& fields = table.Fields();
  ASSERT_EQ(fields.Count(), 60);
  const TFieldRec& name = fields.Items(1).Data();
  EXPECT_EQ(name.Name, emulated.Fields[1].Name);
  EXPECT_EQ(name.Type, FieldTypeString);
  EXPECT_EQ(name.Size, emulated.Fields[1].Size);
  EXPECT_EQ(fields.Items(0).Data().MaxValue, emulated.Fields[0].MaxValue);
  // Index 59 is 29 * 2 + 1, the second field of row 30.
  EXPECT_EQ(fields.Items(59).Row(), 30);
  EXPECT_EQ(fields.Items(59).Data().Number, 2);

  ReadFields(Owner(), Driver(), table);
  // Values have no such shortcut: each cell takes a request of its own.
  EXPECT_EQ(Requests(CmdGetTable), 60u);
  EXPECT_EQ(Seen.Caption, "Чтение данных таблицы...");
  EXPECT_EQ(Seen.Info, "Рядов всего: 30 прочитано: 30");
  EXPECT_EQ(Seen.Info2, "Полей всего: 2 прочитано: 2");
  EXPECT_EQ(Seen.Maximum, 60);
  EXPECT_EQ(Seen.Position, 60);
  for (int row = 0; row < 30; ++row) {
    EXPECT_EQ(fields.Items(2 * row).Value(), std::to_string(emulated.Fields[0].Numbers[row]));
    // A text value comes as the ECR keeps it, padding included.
    EXPECT_EQ(fields.Items(2 * row + 1).Value().substr(0, emulated.Fields[1].Texts[row].size()),
              emulated.Fields[1].Texts[row]);
  }
}

TEST_F(TTablesTest, FailuresEndTheJobWithMinus199AndTheWorkersMessage) {
  EmuState::TState state = FastState();
  // The state has to be altered before Start, which brings up the register with it. Numbers[2]
  // belongs to row 3.
  state.Tables[1].Fields[0].Numbers[2] = 100000000;  // one past the field's range
  Start(state);
  TTables tables;
  TTable& table = CashiersTable(tables);
  ReadFieldDefs(Owner(), Driver(), table);
  EXPECT_EQ(Failure([&] { ReadFields(Owner(), Driver(), table); }),
            std::make_pair(-199, std::string("Неверное значение поля \"Пароль\" (100000000).\r\n"
                                             "Значения поля должны находиться в диапазоне 0..99999999.")));
  // Row 3, field 1 is cell 4, where the range check stops the job. Cell 3, read just before it,
  // keeps its value.
  EXPECT_FALSE(table.Fields().Items(3).Value().empty());
  EXPECT_TRUE(table.Fields().Items(4).Value().empty());

  TTable& missing = TTable::Create(tables, {"", 99, 1, 1});
  EXPECT_EQ(Failure([&] { ReadFieldDefs(Owner(), Driver(), missing); }).first, -199);
  EXPECT_EQ(missing.Fields().Count(), 0);
}

TEST_F(TTablesTest, WriteFieldsWritesTheListAndNothingAtAllForAnEmptyOne) {
  TFields empty;
  WriteFields(Owner(), Driver(), empty);
  // With an empty list the job ends before a progress display is shown.
  EXPECT_EQ(Seen.Displays, 0);

  TTables tables;
  TTable& table = CashiersTable(tables);
  ReadFieldDefs(Owner(), Driver(), table);
  TFields changes;
  // The text "-0" passes the check as the number zero, and the register ends up holding plain 0.
  TField::CreateCopy(changes, table.Fields().Items(2)).SetValue("-0");
  // Cell 5 is field 2 of row 3, which the emulator keeps in Texts[2].
  TField::CreateCopy(changes, table.Fields().Items(5)).SetValue(Utf8ToAnsi("Кассир 3"));
  WriteFields(Owner(), Driver(), changes);
  EXPECT_EQ(Requests(CmdSetTable), 2u);
  EXPECT_EQ(Seen.Caption, "Запись данных таблицы...");
  EXPECT_EQ(Seen.Info, "Значений всего: 2 Записано: 2");
  EXPECT_EQ(Seen.Maximum, 2);
  const EmuState::TState state = Emu().State(2);
  EXPECT_EQ(state.Tables[1].Fields[0].Numbers[1], 0);
  EXPECT_EQ(state.Tables[1].Fields[1].Texts[2], Utf8ToAnsi("Кассир 3"));
}

TEST_F(TTablesTest, WithoutAnOwnerTheJobRunsToItsEnd) {
  TTables tables;
  ReadTables(nullptr, Driver(), tables);
  EXPECT_EQ(tables.Count(), 12);
}

}  // namespace

namespace {

// The headless display's contract, which the progress dialog keeps too.
TEST(ProgressWaitTest, WhicheverOfDoneAndCancelComesFirstCloses) {
  struct Case {
    const char* name;
    std::vector<char> events;  // 'd' Done, 'c' Cancel, before ShowModal
    bool completed;
  };
  const std::vector<Case> cases = {
      {"done before the display is shown", {'d'}, true},
      {"cancel, then a late end", {'c', 'd'}, false},
      {"end, then a late cancel", {'d', 'c'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProgressWait progress;
    // All events come before ShowModal on this same thread, so the display has to remember the
    // first one and return at once. Nothing would wake it later.
    for (char e : c.events) e == 'd' ? progress.Done() : progress.Cancel();
    EXPECT_EQ(progress.ShowModal(), c.completed);
  }
}

TEST(ProgressWaitTest, IdleComesOnTimeWhileTheWorkerReportsWithoutPause) {
  class TCancelOnIdle : public TProgressWait {
  protected:
    // Cancelling from Idle is the only way this display can close, as the worker never calls Done.
    void Idle() override { Cancel(); }
  } progress;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    // Reports without a pause: a wait that started its idle period anew at each report would never
    // reach Idle, and the test would hang.
    for (int i = 0; !stop; ++i) progress.SetPosition(i);
  });
  EXPECT_FALSE(progress.ShowModal());
  // The worker loops until this is set, so it has to come before join.
  stop = true;
  worker.join();
}

}  // namespace
