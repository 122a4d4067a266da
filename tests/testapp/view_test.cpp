// The dump viewer: its rows for short and long data, opening and saving
// files through its tool buttons, and the three outcomes of comparing.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <fstream>

#include "testapp/HexDump.h"
#include "testapp/fmuView.h"
#include "testapp/untTypes.h"
#include "tests/testapp/TestApp.h"

namespace {

using namespace TestApp;

// Tests the dump viewer on its own, without the main window or a register. A test puts bytes into
// the viewer's data, directly or by opening a file, and then checks the grid model, the messages
// or the file written. The tool buttons are clicked as a user would, with the file for each dialog
// planned beforehand. Files live in a temporary folder that is made for each test and removed
// after it. The error cases call the functions directly, so that the exception reaches the test.
class ViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X marks, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zelvo-view-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    FDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  // Row row of the grid: the offset heading, then the sixteen byte cells.
  QStringList Row(int row) {
    const fmuView::THexGrid& grid = View.GridModel();
    // The result has 17 entries: index 0 is the offset and the byte in column 0 is at index 1.
    QStringList cells{grid.headerData(row, Qt::Vertical, Qt::DisplayRole).toString()};
    for (int column = 0; column < 16; ++column) cells << grid.data(grid.index(row, column), Qt::DisplayRole).toString();
    return cells;
  }
  QString Write(const char* name, const std::string& bytes) {
    const std::filesystem::path path = FDir / name;
    // Binary mode keeps the bytes as given. The unnamed stream closes at the end of the statement,
    // so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return QString::fromStdString(path.string());
  }
  // Clicks a tool button of the viewer's tool bar.
  void Tool(const char* name) {
    auto* action = View.findChild<QAction*>(name);
    ASSERT_NE(nullptr, action) << name;
    // An action has no widget of its own to click; the tool bar gives the button it made for it.
    QWidget* button = View.findChild<QToolBar*>("tbLeft")->widgetForAction(action);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::filesystem::path FDir;
  fmuView::TfmView View{nullptr};
  TModalHand Hand;
};

TEST_F(ViewTest, RowsForEmptySixteenAndSeventeenBytes) {
  const QStringList emptyCells(16, QString());
  View.ShowData();
  // Empty data still gives one row, with the offset 000000 and blank cells.
  EXPECT_EQ(1, View.GridModel().rowCount());
  EXPECT_EQ(QStringList{"000000"} + emptyCells, Row(0));

  std::string bytes;
  // The 17 values run from 01 to F1 in steps of 15 and are all different, so a misplaced byte
  // shows. From 88 on they are negative where char is signed and must still give two digits.
  for (int i = 0; i < 17; ++i) bytes += char(i * 15 + 1);
  View.Data = bytes.substr(0, 16);
  View.ShowData();
  // Sixteen bytes fill one row exactly and must not open an empty second one.
  EXPECT_EQ(1, View.GridModel().rowCount());
  EXPECT_EQ((QStringList{"000000", "01", "10", "1F", "2E", "3D", "4C", "5B", "6A", "79", "88", "97", "A6", "B5", "C4",
                         "D3", "E2"}),
            Row(0));

  View.Data = bytes;
  View.ShowData();
  EXPECT_EQ(2, View.GridModel().rowCount());
  // The seventeenth byte, 16 * 15 + 1 = 241 or F1, stands alone at offset 000010 and the other
  // cells are blank.
  EXPECT_EQ(QStringList({"000010", "F1"}) + QStringList(15, QString()), Row(1));
  QStringList headings;
  for (int column = 0; column < 16; ++column)
    headings << View.GridModel().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ((QStringList{"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "0A", "0B", "0C", "0D", "0E",
                         "0F"}),
            headings);
}

TEST_F(ViewTest, OffsetsBeyondSixteenMegabytesHaveMoreDigits) {
  EXPECT_EQ("FFFFF0", HexDump::OffsetText(0xFFFFF0));
  // Six digits are the least and not a limit: one row after FFFFF0 the offset has seven.
  EXPECT_EQ("1000000", HexDump::OffsetText(0x1000000));
}

TEST_F(ViewTest, ComparingGivesTheThreeOutcomes) {
  // The length is given because the text starts with a zero byte, where a plain literal would end.
  View.Data = std::string("\x00\x01\x02\xFF", 4);
  View.show();
  const QString same = Write("same.dmp", View.Data);
  // Same size and a difference in the last byte, so a comparison that stopped early would miss it.
  const QString lastByte = Write("last.dmp", std::string("\x00\x01\x02\xFE", 4));
  // The same four bytes and one more, so the size alone tells these two apart.
  const QString longer = Write("longer.dmp", View.Data + '\x00');
  for (const QString& file : {same, lastByte, longer}) {
    Hand.PlanFile(file);
    Tool("tbCompare");
  }
  EXPECT_EQ((QStringList{"Файлы не отличаются.", "Файлы отличаются.", "Размеры файлов отличаются."}), Hand.Messages());
  EXPECT_EQ((QStringList{"Тест ККМ", "Тест ККМ", "Тест ККМ"}), Hand.Titles());
  // Comparing reads another file but must not replace the bytes on show.
  EXPECT_EQ(std::string("\x00\x01\x02\xFF", 4), View.Data);
}

TEST_F(ViewTest, OpenReplacesTheDataAndSaveWritesIt) {
  View.Data = "old";
  View.show();
  // Twenty bytes need two rows, which shows that the grid was refilled and not just the data.
  Hand.PlanFile(Write("in.dmp", std::string(20, 'A')));
  Tool("tbOpen");
  EXPECT_EQ(std::string(20, 'A'), View.Data);
  EXPECT_EQ(2, View.GridModel().rowCount());
  const std::filesystem::path out = FDir / "out.dmp";
  Hand.PlanFile(QString::fromStdString(out.string()));
  Tool("tbSave");
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(20, 'A'), std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// At the window's design width, with the scroll bar of a long dump, the
// sixteen byte columns are all in sight beside the offsets.
TEST_F(ViewTest, AllSixteenColumnsShowAtTheDesignWidth) {
  // 4096 bytes make 256 rows, enough to bring up the vertical scroll bar that takes width from the
  // columns.
  View.Data = std::string(4096, '\x5A');
  View.ShowData();
  View.show();
  // The widths below are final once the window is really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
  EXPECT_EQ(375, View.width());
  auto* grid = View.findChild<QTableView*>("Grid");
  ASSERT_NE(nullptr, grid);
  EXPECT_TRUE(grid->verticalScrollBar()->isVisible());
  EXPECT_EQ(60, grid->verticalHeader()->width());
  // The right edge of the last column must lie inside the visible area.
  EXPECT_LE(grid->columnViewportPosition(15) + grid->columnWidth(15), grid->viewport()->width());
  // The columns may not be squeezed to fit: each must still have room for two wide digits.
  EXPECT_GE(grid->columnWidth(0), grid->fontMetrics().horizontalAdvance("FF"));
}

TEST_F(ViewTest, AFileThatCannotBeOpenedLeavesTheData) {
  View.Data = "kept";
  const QString missing = QString::fromStdString((FDir / "missing.dmp").string());
  try {
    // Called directly and not through the tool button, so the exception arrives here and not in a
    // message box.
    View.CompareWithFile(missing);
    // Reached if nothing was thrown; it records the failure and lets the test go on.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The text is the action, the full path in quotes and the system's reason.
    EXPECT_EQ("Невозможно открыть файл \"" + missing + "\". Нет такого файла или каталога", untTypes::MessageOf(e));
  }
  EXPECT_EQ("kept", View.Data);
  // The folder does not exist, so the file cannot be created and the text says "создать" instead
  // of "открыть".
  const QString nowhere = QString::fromStdString((FDir / "no folder" / "out.dmp").string());
  try {
    untTypes::SaveToFile(nowhere, "x");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("Невозможно создать файл \"" + nowhere + "\". Нет такого файла или каталога", untTypes::MessageOf(e));
  }
}

}  // namespace
