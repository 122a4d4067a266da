// The table list "Таблицы" and the table editor over the registered driver
// and the emulated register's tables, and the list opened from the page.
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "driver/commands/ECRConst.h"
#include "driver/devices/RegConst.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/fmuTables.h"
#include "driver/tables/untTables.h"
#include "platform/Registry.h"
#include "driver/tables/untWork.h"
#include "tests/driver/dialogs/MessageBox.h"

namespace {

using namespace FormsTest;
using namespace ZelvoDrv_TLB;

constexpr int PumpTable = 10;     // "Топливораздаточные колонки": 4 rows x 3 fields
constexpr int CashierTable = 2;   // 30 rows x 2 fields
enum { colRow, colField, colName, colType, colMin, colMax, colValue };

class TablesDialogTest : public TFormsTest {
protected:
  void SetUp() override {
    TFormsTest::SetUp();
    ASSERT_EQ(S_OK, Drv->put_HandleExceptions(VARIANT_FALSE));
    Enable();
    FDriver = std::make_unique<untDrvX::TDriver>(Drv);
    Tables.SetKey("forms-test");
    untWork::ReadTables([] { return std::make_unique<untWork::TProgressWait>(); }, *FDriver,
                        Tables);
  }
  void TearDown() override {
    FDriver.reset();
    TFormsTest::TearDown();
  }

  // The list over the tables, action in it, then closed.
  void List(const std::function<void(QWidget* list)>& action) {
    bool opened = false;
    WhenModal("TfmTables", [&](QWidget* list) {
      opened = true;
      action(list);
      Click(list, "btnClose");
    });
    fmuTables::ShowTablesDialog(nullptr, *FDriver, Tables);
    EXPECT_TRUE(opened);
  }
  // Table number chosen in the list and opened; action in the editor.
  void Edit(int number, const std::function<void(QWidget* editor)>& action) {
    List([&](QWidget* list) {
      bool opened = false;
      WhenModal("TfmTable", [&](QWidget* editor) {
        opened = true;
        action(editor);
        Click(editor, "btnClose");
      });
      Choose(list, number);
      Click(list, "btnOpen");
      EXPECT_TRUE(opened);
    });
  }
  static void Choose(QWidget* list, int number) {
    auto* view = Find<QTreeWidget>(list, "ListView");
    const QList<QTreeWidgetItem*> rows =
        view->findItems(QString::number(number), Qt::MatchExactly, 0);
    ASSERT_EQ(1, rows.size());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(rows[0]).center());
  }
  static QTableWidget* Grid(QWidget* editor) { return Find<QTableWidget>(editor, "Grid"); }
  // What a cell shows; grid row from 1 (row 0 is the header).
  static QString Cell(QWidget* editor, int row, int column) {
    QTableWidget* grid = Grid(editor);
    const QModelIndex index = grid->model()->index(row - 1, column);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(grid->itemDelegateForIndex(index));
    return delegate ? delegate->displayText(index.data(), QLocale()) : QString();
  }
  static int CurrentRow(QWidget* editor) { return Grid(editor)->currentRow() + 1; }
  static void ClickCell(QWidget* editor, int row, int column) {
    QTableWidget* grid = Grid(editor);
    QTableWidgetItem* item = grid->item(row - 1, column);
    grid->scrollToItem(item);
    // Where the cell's editor is open, the click lands in it.
    const QPoint centre = grid->visualItemRect(item).center();
    QWidget* target = grid->viewport()->childAt(centre);
    if (target && target->isVisible())
      QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(grid->viewport(), centre));
    else
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
  }
  // Types text over the value of a grid row, as the user does in its cell.
  static void TypeValue(QWidget* editor, int row, const QString& text) {
    ClickCell(editor, row, colValue);
    QLineEdit* edit = nullptr;
    for (QLineEdit* e : Grid(editor)->findChildren<QLineEdit*>())
      if (e->isVisible()) edit = e;
    ASSERT_NE(nullptr, edit);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    Type(edit, text);
  }
  std::size_t Writes() { return AutomationTest::RequestsReceived(Emu(), ECRConst::cmdSetTable); }
  const EmuState::TTable& EmuTable(int number) {
    FState = Emu().State(2);
    return FState.Tables[number - 1];
  }

  untTables::TTables Tables;
  std::unique_ptr<untDrvX::TDriver> FDriver;
  EmuState::TState FState;
};

TEST_F(TablesDialogTest, ListShowsEveryTable) {
  List([&](QWidget* list) {
    EXPECT_EQ("Таблицы", list->windowTitle());
    auto* view = Find<QTreeWidget>(list, "ListView");
    const struct {
      const char* Header;
      int Width;
    } columns[] = {{"Номер", 50}, {"Название", 200}, {"Рядов", 50}, {"Полей", 50}};
    ASSERT_EQ(4, view->columnCount());
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(columns[c].Header, view->headerItem()->text(c));
      EXPECT_EQ(columns[c].Width, view->columnWidth(c)) << columns[c].Header;
    }
    EXPECT_EQ(QAbstractItemView::SelectRows, view->selectionBehavior());
    EXPECT_EQ(QAbstractItemView::NoEditTriggers, view->editTriggers());
    for (auto [name, text] : {std::pair{"btnOpen", "Открыть"}, std::pair{"btnRefresh", "Обновить"},
                              std::pair{"btnClose", "Закрыть"}})
      EXPECT_EQ(text, Find<QPushButton>(list, name)->text()) << name;
    const std::vector<EmuState::TTable> tables = EmuState::DefaultState().Tables;
    ASSERT_EQ(int(tables.size()), view->topLevelItemCount());
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = view->topLevelItem(i);
      EXPECT_EQ(QString::number(i + 1), row->text(0));
      EXPECT_EQ(QString::fromStdString(AnsiToUtf8(tables[i].Name)), row->text(1));
      EXPECT_EQ(QString::number(tables[i].RowCount), row->text(2));
      EXPECT_EQ(QString::number(tables[i].Fields.size()), row->text(3));
    }
  });
}

// "Обновить" reads the list from the register and stores it in the cache.
TEST_F(TablesDialogTest, RefreshReadsAndCaches) {
  Tables.Clear();
  List([&](QWidget* list) {
    auto* view = Find<QTreeWidget>(list, "ListView");
    EXPECT_EQ(0, view->topLevelItemCount());
    Click(list, "btnRefresh");
    EXPECT_EQ(12, view->topLevelItemCount());
    EXPECT_TRUE(Find<QPushButton>(list, "btnOpen")->isEnabled());
  });
  untTables::TTables cached;
  cached.SetKey(Tables.Key());
  ASSERT_TRUE(cached.Load());
  EXPECT_EQ(12, cached.Count());
}

// Enter and a double click open the chosen table as "Открыть" does.
TEST_F(TablesDialogTest, EnterAndDoubleClickOpen) {
  const std::function<void(QTreeWidget*)> ways[] = {
      [](QTreeWidget* view) { QTest::keyClick(view, Qt::Key_Return); },
      [](QTreeWidget* view) {
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                           view->visualItemRect(view->currentItem()).center());
      }};
  for (const auto& open : ways) {
    List([&](QWidget* list) {
      int opened = 0;
      WhenModal("TfmTable", [&](QWidget* editor) {
        ++opened;
        EXPECT_EQ("Перевод времени", editor->windowTitle());
        Click(editor, "btnClose");
      });
      Choose(list, 3);
      open(Find<QTreeWidget>(list, "ListView"));
      EXPECT_EQ(1, opened);
    });
  }
}

TEST_F(TablesDialogTest, OpenRefusesEmptyTables) {
  const struct {
    untTables::TTableRec Table;
    const char* Message;
  } cases[] = {
      {{"no fields", 40, 3, 0}, "Количество полей в таблице равно 0."},
      {{"no rows", 1, 0, 2}, "Количество рядов в таблице равно 0.\r\nТаблица не содержит данных."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    Tables.Clear();
    untTables::TTable::Create(Tables, c.Table);
    List([&](QWidget* list) {
      Choose(list, c.Table.Number);
      QString text;
      ExpectMessageBox(&text);
      Click(list, "btnOpen");
      EXPECT_EQ(c.Message, text);
      EXPECT_EQ(list, QApplication::activeModalWidget());
    });
  }
}

// Grid row (r - 1) x FieldCount + f shows row r, field f; a string field's
// range is 0..Size.
TEST_F(TablesDialogTest, GridRowsAndCells) {
  Edit(PumpTable, [&](QWidget* editor) {
    EXPECT_EQ("Топливораздаточные колонки", editor->windowTitle());
    QTableWidget* grid = Grid(editor);
    ASSERT_EQ(7, grid->columnCount());
    const QStringList headers = {"Ряд", "Поле", "Название", "Тип", "Мин.", "Макс.", "Значение"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(headers[c], grid->horizontalHeaderItem(c)->text());
    EXPECT_EQ(12, grid->rowCount());  // and the header: 13 grid rows
    EXPECT_EQ(16, grid->rowHeight(0));
    const struct {
      int Row;
      QStringList Cells;
    } rows[] = {{1, {"1", "1", "Номер ТРК", "число", "1", "8"}},
                {2, {"1", "2", "Вид топлива", "строка", "0", "10"}},
                {6, {"2", "3", "Цена за литр", "число", "0", "99999999"}},
                {12, {"4", "3", "Цена за литр", "число", "0", "99999999"}}};
    for (const auto& r : rows)
      for (int c = 0; c < colValue; ++c)
        EXPECT_EQ(r.Cells[c], Cell(editor, r.Row, c)) << r.Row << "," << c;
    EXPECT_EQ("", Cell(editor, 1, colValue));
    EXPECT_EQ(1, CurrentRow(editor));
    EXPECT_EQ(colValue, grid->currentColumn());
  });
}

// The window is as wide as the columns and 150 pixels of buttons; the
// value column takes what the others leave, never less than its values
// need.
TEST_F(TablesDialogTest, ColumnWidths) {
  Edit(CashierTable, [&](QWidget* editor) {
    QTableWidget* grid = Grid(editor);
    const QFontMetrics metrics = grid->fontMetrics();
    int columns = 0;
    for (int c = 0; c < 7; ++c) columns += grid->columnWidth(c);
    EXPECT_GE(grid->columnWidth(colName), metrics.horizontalAdvance("Пароль  "));
    EXPECT_GE(grid->columnWidth(colType), metrics.horizontalAdvance("неизвестен  "));
    EXPECT_GE(grid->columnWidth(colMax), metrics.horizontalAdvance("99999999  "));
    const int letter =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
    const int valueMinimum = grid->columnWidth(colValue);
    EXPECT_GE(valueMinimum, 21 * letter);  // the name of 21 characters
    EXPECT_LE(columns + 150 - 20, editor->width());
    EXPECT_GE(columns + 150, editor->width());

    editor->resize(editor->width() + 100, editor->height());
    QApplication::processEvents();
    int others = 0;
    for (int c = 0; c < colValue; ++c) others += grid->columnWidth(c);
    EXPECT_EQ(grid->viewport()->width() - others, grid->columnWidth(colValue));
    editor->resize(editor->width() - 300, editor->height());
    QApplication::processEvents();
    EXPECT_GE(grid->columnWidth(colValue), 21 * letter);
  });
}

// Only value cells are chosen; the chosen row's other cells are painted in
// the selection colour, the other rows' in the window colour.
TEST_F(TablesDialogTest, SelectionAndPainting) {
  Edit(PumpTable, [&](QWidget* editor) {
    QTableWidget* grid = Grid(editor);
    ClickCell(editor, 3, colName);
    EXPECT_EQ(1, CurrentRow(editor));
    EXPECT_EQ(colValue, grid->currentColumn());
    ClickCell(editor, 3, colValue);
    EXPECT_EQ(3, CurrentRow(editor));
    const QImage picture = grid->viewport()->grab().toImage();
    const auto colourAt = [&](int row, int column) {
      const QRect cell = grid->visualItemRect(grid->item(row - 1, column));
      return picture.pixelColor(cell.right() - 2, cell.bottom() - 2);
    };
    EXPECT_EQ(grid->palette().color(QPalette::Highlight), colourAt(3, colName));
    EXPECT_EQ(grid->palette().color(QPalette::Highlight), colourAt(3, colRow));
    EXPECT_EQ(grid->palette().color(QPalette::Base), colourAt(2, colName));
    EXPECT_EQ(grid->palette().color(QPalette::Base), colourAt(4, colMax));
  });
}

TEST_F(TablesDialogTest, ReadAllAndReadField) {
  Edit(PumpTable, [&](QWidget* editor) {
    ClickCell(editor, 5, colValue);
    Click(editor, "btnReadField");
    EXPECT_EQ("АИ-95", Cell(editor, 5, colValue));
    EXPECT_EQ("", Cell(editor, 4, colValue));
    Click(editor, "btnReadAll");
    const QStringList values = {"1", "АИ-92", "4250", "2", "АИ-95", "4600",
                                "3", "АИ-98", "5200", "4", "ДТ",    "4900"};
    for (int row = 1; row <= 12; ++row)
      EXPECT_EQ(values[row - 1], Cell(editor, row, colValue)) << row;
    EXPECT_EQ(1, CurrentRow(editor));
    EXPECT_TRUE(Find<QPushButton>(editor, "btnReadAll")->isEnabled());
  });
  EXPECT_EQ("4900", QString::fromStdString(Tables.Find(PumpTable)->Fields().Items(11).Value()));
}

// Two of twelve values changed: exactly those two are written.
TEST_F(TablesDialogTest, WriteChangedWritesOnlyTheChanged) {
  Edit(PumpTable, [&](QWidget* editor) {
    Click(editor, "btnReadAll");
    TypeValue(editor, 3, "4300");
    TypeValue(editor, 8, "АИ-100");
    ClickCell(editor, 5, colValue);  // opened, left as it was
    const std::size_t before = Writes();
    Click(editor, "btnWriteChanged");
    EXPECT_EQ(before + 2, Writes());
    Click(editor, "btnWriteChanged");  // nothing changed since
    EXPECT_EQ(before + 2, Writes());
  });
  const EmuState::TTable& table = EmuTable(PumpTable);
  EXPECT_EQ(4300, table.Fields[2].Numbers[0]);
  EXPECT_EQ(Utf8ToAnsi("АИ-100"), table.Fields[1].Texts[2]);
  EXPECT_EQ(4600, table.Fields[2].Numbers[1]);
  EXPECT_EQ("4300", Tables.Find(PumpTable)->Fields().Items(2).Value());
}

// Tab leaves the grid for the buttons (Space then presses the button, the
// value stays), Shift+Tab for the last of them; tabbed back into, the grid
// edits the current value again.
QStringList QtWarnings;

TEST_F(TablesDialogTest, TabLeavesTheGridForTheButtons) {
  // The editor kept open on the current cell leaves Qt nothing to warn of.
  QtWarnings.clear();
  const QtMessageHandler former = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg && (text.contains("commitData") || text.contains("editing failed"))) QtWarnings << text;
  });
  Edit(PumpTable, [&](QWidget* editor) {
    Click(editor, "btnReadAll");
    const auto openEditor = [&]() -> QLineEdit* {
      for (QLineEdit* e : Grid(editor)->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
      return nullptr;
    };
    // The progress window took the activation with it.
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor, 5000));
    ClickCell(editor, 3, colValue);
    ASSERT_NE(nullptr, openEditor());
    const std::size_t before = Writes();
    QTest::keyClick(openEditor(), Qt::Key_Tab);
    ASSERT_NE(nullptr, QApplication::focusWidget());
    EXPECT_EQ("btnReadField", QApplication::focusWidget()->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ("4250", Cell(editor, 3, colValue));
    EXPECT_EQ(3, CurrentRow(editor));

    ClickCell(editor, 3, colValue);
    QTest::keyClick(openEditor(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_NE(nullptr, QApplication::focusWidget());
    EXPECT_EQ("btnClose", QApplication::focusWidget()->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QLineEdit* edit = openEditor();
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(edit, QApplication::focusWidget());
    EXPECT_EQ("4250", edit->text());
    EXPECT_EQ(before, Writes());
  });
  qInstallMessageHandler(former);
  EXPECT_EQ(QStringList(), QtWarnings);
  EXPECT_EQ("4250", Tables.Find(PumpTable)->Fields().Items(2).Value());
}

// "Записать все" writes each of the twelve values, the two typed ones as
// typed, and the field objects take what was written.
TEST_F(TablesDialogTest, WriteAllWritesEveryValueAndKeepsThem) {
  Edit(PumpTable, [&](QWidget* editor) {
    Click(editor, "btnReadAll");
    TypeValue(editor, 3, "4300");
    TypeValue(editor, 11, "АИ-80");
    ClickCell(editor, 1, colValue);
    const std::size_t before = Writes();
    Click(editor, "btnWriteAll");
    EXPECT_EQ(before + 12, Writes());
  });
  const EmuState::TTable& table = EmuTable(PumpTable);
  EXPECT_EQ(4300, table.Fields[2].Numbers[0]);
  EXPECT_EQ(Utf8ToAnsi("АИ-80"), table.Fields[1].Texts[3]);
  const untTables::TFields& fields = Tables.Find(PumpTable)->Fields();
  const QStringList values = {"1", "АИ-92", "4300", "2", "АИ-95", "4600",
                              "3", "АИ-98", "5200", "4", "АИ-80", "4900"};
  for (int i = 0; i < 12; ++i)
    // A string read keeps the NULs it is padded with.
    EXPECT_EQ(values[i], QString::fromStdString(AnsiToUtf8(fields.Items(i).Value().c_str()))) << i;
}

// 12 in a field of 1..8: its row becomes current, the range message shows,
// nothing is written, not even the valid change before it.
TEST_F(TablesDialogTest, WriteChangedRefusesAnOutOfRangeValue) {
  Edit(PumpTable, [&](QWidget* editor) {
    Click(editor, "btnReadAll");
    TypeValue(editor, 3, "4300");
    TypeValue(editor, 4, "12");
    ClickCell(editor, 1, colValue);
    const std::size_t before = Writes();
    QString text;
    ExpectMessageBox(&text);
    Click(editor, "btnWriteChanged");
    EXPECT_EQ("Неверное значение поля \"Номер ТРК\" (12).\r\n"
              "Значения поля должны находиться в диапазоне 1..8.",
              text);
    EXPECT_EQ(4, CurrentRow(editor));
    EXPECT_EQ(before, Writes());
    EXPECT_TRUE(Find<QPushButton>(editor, "btnWriteChanged")->isEnabled());
  });
  EXPECT_EQ("4250", Tables.Find(PumpTable)->Fields().Items(2).Value());
}

// "Записать поле" checks the value first, under the application's own
// error display, and writes nothing.
TEST_F(TablesDialogTest, WriteFieldRefusesANonNumber) {
  Edit(PumpTable, [&](QWidget* editor) {
    TypeValue(editor, 1, "1a");
    const std::size_t before = Writes();
    QString text;
    ExpectMessageBox(&text, QApplication::applicationDisplayName());
    Click(editor, "btnWriteField");
    EXPECT_EQ("Неверное значение поля \"Номер ТРК\".\r\n\"1a\" не является целым числом.", text);
    EXPECT_EQ(before, Writes());
    TypeValue(editor, 1, "5");
    Click(editor, "btnWriteField");
    EXPECT_EQ(before + 1, Writes());
  });
  EXPECT_EQ(5, EmuTable(PumpTable).Fields[0].Numbers[0]);
}

// Cancelled in its progress dialog, "Прочитать все" shows no message and
// leaves the values as they were.
TEST_F(TablesDialogTest, CancelledReadAllShowsNothing) {
  Edit(CashierTable, [&](QWidget* editor) {
    bool cancelled = false;
    WhenModal("TfmProgress", [&](QWidget* progress) {
      cancelled = true;
      Click(progress, "btnCancel");
    });
    Click(editor, "btnReadAll");
    EXPECT_TRUE(cancelled);
    QTest::qWait(200);
    EXPECT_EQ(editor, QApplication::activeModalWidget());
    for (int row = 1; row <= 60; ++row) EXPECT_EQ("", Cell(editor, row, colValue)) << row;
    EXPECT_TRUE(Find<QPushButton>(editor, "btnReadAll")->isEnabled());
  });
}

// "Обновить поля" reads the descriptions anew; the values shown stay.
TEST_F(TablesDialogTest, UpdateFieldsKeepsTheShownValues) {
  Edit(PumpTable, [&](QWidget* editor) {
    Click(editor, "btnReadAll");
    Emu().ModifyState(2,
                      [](EmuState::TState& s) { s.Tables[PumpTable - 1].Fields[0].MaxValue = 6; });
    Click(editor, "btnUpdateFields");
    EXPECT_EQ("6", Cell(editor, 1, colMax));
    EXPECT_EQ("4250", Cell(editor, 3, colValue));
    EXPECT_EQ(12, Grid(editor)->rowCount());
  });
}

// A table description that fails in the middle of the list with another
// code than 130 ("no such table") fails the whole read: its text in the
// result line, no list, and nothing cached, so that the next read asks the
// register again.
TEST_F(TablesDialogTest, PageCachesNothingWhenATableDescriptionFails) {
  const auto cachedSets = [] {
    TRegistry reg;
    return reg.OpenKeyReadOnly(RegConst::REGSTR_KEY_TABLEDEFS) ? reg.GetKeyNames().size() : 0u;
  };
  TRegistry().DeleteKey(RegConst::REGSTR_KEY_TABLEDEFS);
  ASSERT_EQ(S_OK, Drv->put_RepeatCount(1));
  Open([&](QWidget* frame, QWidget* page) {
    // Replies: the state, then the descriptions of tables 1, 2, ...
    Emu().AddFault(Emulator::ParseFault("silent:n=" + std::to_string(Emu().RepliesSent() + 1 + 5)));
    bool listed = false;
    WhenModal("TfmTables", [&](QWidget* list) {
      listed = true;
      QTest::keyClick(list, Qt::Key_Escape);
    });
    const std::size_t before = AutomationTest::RequestsReceived(Emu(), ECRConst::cmdTableInfo);
    Click(page, "btnTables");
    // The job's failure, with the link's reason.
    EXPECT_EQ("(-199) Нет связи", Text(page, "edtResult"));
    EXPECT_EQ(before + 5, AutomationTest::RequestsReceived(Emu(), ECRConst::cmdTableInfo));
    EXPECT_FALSE(listed);
    EXPECT_EQ(0u, cachedSets());
    Click(page, "btnTables");
    EXPECT_TRUE(listed);
    EXPECT_EQ(1u, cachedSets());
    Click(frame, "btnCancel");
  });
}

// From the page: the tables of the register, read once and then taken from
// the cache of its firmware build.
TEST_F(TablesDialogTest, PageOpensTheList) {
  Open([&](QWidget* frame, QWidget* page) {
    for (int opening = 0; opening < 2; ++opening) {
      bool opened = false;
      WhenModal("TfmTables", [&](QWidget* list) {
        opened = true;
        EXPECT_EQ(12, Find<QTreeWidget>(list, "ListView")->topLevelItemCount());
        QTest::keyClick(list, Qt::Key_Escape);
      });
      Click(page, "btnTables");
      EXPECT_TRUE(opened);
      EXPECT_EQ("(0) Ошибок нет", Text(page, "edtResult"));
    }
    Click(frame, "btnCancel");
  });
}

}  // namespace
