// The search dialog "Поиск ККМ" and its settings "Свойства поиска", opened
// over the registered driver with a short collection time, and once from
// the property page as it comes.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "driver/search/fmuSearch.h"
#include "driver/search/untDrvX.h"
#include "platform/Registry.h"
#include "tests/driver/dialogs/MessageBox.h"

namespace {

using namespace FormsTest;
using namespace ZelvoDrv_TLB;
using AutomationTest::Prop;

// Maps a COM name to the line it opens. SetUp, MoveLineTo and MoveLineBack rewrite its values to
// decide which ports a search can open.
const char* const PortsKey = "Software\\Kelvora\\Zelvo\\Ports";
// Search passes this to ShowSearchDialog. PageRestoresThePreviousDevice opens the dialog through
// the page button instead, so it does not get this value.
constexpr std::uint32_t CollectMs = 150;
// Speed codes count from 1 in the order of the settings list: 1 is 1200, 2 is 2400, 3 is 4800.
constexpr int EmulatorBaudCode = 3;  // 4800, the default register's speed

// The values are row numbers in lbPages and go straight to ClickItem, so their order must match
// the order of the pages.
enum { pgPorts, pgBaudRates, pgECRTypes };

// One settings page and the ticks wanted on it. Codes count from 1, and an empty list leaves the
// page with nothing ticked. A page without a TChoice keeps the ticks it had.
struct TChoice {
  int Page;
  std::vector<int> Codes;  // ticked, all others not
};

class SearchDialogTest : public TFormsTest {
protected:
  // Only the emulator's line can be opened, whatever serial ports the
  // machine has.
  void SetUp() override {
    TFormsTest::SetUp();
    // AddRefusesAddressOne switches this back on for its own search.
    ASSERT_EQ(S_OK, Drv->put_HandleExceptions(VARIANT_FALSE));
    TRegistry reg;
    reg.OpenKey(PortsKey, true);
    // The loop starts at 2 because COM1 holds the emulator's line. The other names get paths that
    // do not exist, so opening them fails even on a machine with real ports.
    for (int com = 2; com <= 32; ++com) reg.WriteString(ComName(com), Missing(com));
  }
  void TearDown() override {
    TRegistry reg;
    // If the key cannot be opened there are no values to delete.
    if (reg.OpenKey(PortsKey, false))
      for (int com = 2; com <= 32; ++com) reg.DeleteValue(ComName(com));
    TFormsTest::TearDown();
  }
  static std::string ComName(int com) { return Format("COM%d", com); }
  static std::string Missing(int com) { return Format("/nonexistent/zelvo-tty%d", com); }
  // The emulator's line as COM<com> instead of COM1.
  static void MoveLineTo(int com) {
    // The line is read from COM1 before COM1 is overwritten. com must not be 1, or the last write
    // would replace the line just stored with a missing path. After MoveLineTo(3), COM3 has the
    // line and COM1 cannot be opened.
    TRegistry reg;
    reg.OpenKey(PortsKey, true);
    const std::string line = reg.ReadString(ComName(1));
    reg.WriteString(ComName(com), line);
    reg.WriteString(ComName(1), Missing(1));
  }

  // Undoes MoveLineTo for the same com, so that the next case starts with the line on COM1 and one
  // register at address 2.
  void MoveLineBack(int com) {
    TRegistry reg;
    reg.OpenKey(PortsKey, true);
    reg.WriteString(ComName(com), Missing(com));
    RestartWith({2});  // binds COM1 anew
  }

  // Opens the dialog over the driver, runs action in it; what the dialog
  // returned.
  bool Search(const std::function<void(QWidget* dialog)>& action) {
    untDrvX::TDriver driver(Drv);
    bool opened = false;
    // The handler has to be set before ShowSearchDialog, which returns only after the dialog is
    // closed.
    WhenModal("TfmSearch", [&](QWidget* dialog) {
      opened = true;
      action(dialog);
      // The action may have closed the dialog itself, by Escape or a successful "Добавить"; the
      // click is for the cases where it is still open.
      if (dialog->isVisible()) Click(dialog, "btnClose");
    });
    const bool result = fmuSearch::ShowSearchDialog(nullptr, driver, CollectMs);
    // Without this check, a dialog that did not appear would let the expectations inside action go
    // unrun and the test pass.
    EXPECT_TRUE(opened);
    return result;
  }

  // The settings dialog with exactly these ticks on these pages, then OK.
  static void Setup(QWidget* dialog, const std::vector<TChoice>& choices) {
    bool opened = false;
    // Set before btnSetup is clicked, since that click does not return until the settings dialog
    // is closed. With no choices the handler just presses OK and the defaults stay.
    WhenModal("TfmSrDlg", [&](QWidget* setup) {
      opened = true;
      // One ListBox serves all the pages; clicking a page in lbPages changes its items, so the
      // pointer stays good through the loop.
      auto* list = Find<QListWidget>(setup, "ListBox");
      for (const TChoice& c : choices) {
        ClickItem(Find<QListWidget>(setup, "lbPages"), c.Page);
        // Space toggles a tick, so each page is cleared first. A code given twice would end up
        // unticked.
        Click(setup, "btnClearAll");
        for (int code : c.Codes) {
          // Codes count from 1 and rows from 0: code 3 selects row 2, "4800" on the speeds page.
          list->setCurrentRow(code - 1);
          QTest::keyClick(list, Qt::Key_Space);
        }
      }
      Click(setup, "btnOK");
    });
    Click(dialog, "btnSetup");
    EXPECT_TRUE(opened);
  }
  static void ClickItem(QListWidget* list, int row) {
    // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to the
    // list widget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  }
  static QString Info(QWidget* dialog) { return Find<QLabel>(dialog, "lblInfo")->text(); }
  // Presses "Начать" and waits for the end of the search.
  static void RunSearch(QWidget* dialog) {
    Click(dialog, "btnStart");
    // Only the beginning is compared, because the number of registers found follows it. On a
    // timeout the text last shown is printed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Info(dialog).startsWith("Поиск завершен"); }, 30000))
        << Info(dialog).toStdString();
  }
  static QTreeWidget* Found(QWidget* dialog) { return Find<QTreeWidget>(dialog, "ListView"); }
  // The row's cells in column order: port, speed, address, type, name.
  static QStringList Row(QTreeWidget* list, int row) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(row)->text(c);
    return cells;
  }
  LONG DeviceCount() { return Prop(Drv, &IZelvo::get_DeviceCount); }
};

TEST_F(SearchDialogTest, ControlsAndCaptions) {
  Search([&](QWidget* dialog) {
    EXPECT_EQ("Поиск ККМ", dialog->windowTitle());
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    auto* info = Find<QLabel>(dialog, "lblInfo");
    EXPECT_EQ("Для начала поиска нажмите кнопку \"Начать\"", info->text());
    EXPECT_TRUE(info->font().bold());
    EXPECT_EQ("Найденные ККМ:", Find<QLabel>(dialog, "lblFound")->text());
    // The step labels and the bar belong to a running search; ProgressMaximum checks that the bar
    // and lblPort appear then.
    for (const char* hidden : {"lblPortCaption", "lblBaudRateCaption", "lblECRTypeCaption",
                               "lblPort", "lblBaudRate", "lblECRType", "ProgressBar"})
      EXPECT_FALSE(Find(dialog, hidden)->isVisible()) << hidden;
    const struct {
      const char* Name;
      const char* Text;
    } captions[] = {{"lblPortCaption", "Порт"}, {"lblBaudRateCaption", "Скорость"},
                    {"lblECRTypeCaption", "Тип ККМ"}};
    for (const auto& c : captions)
      EXPECT_EQ(c.Text, Find<QLabel>(dialog, c.Name)->text()) << c.Name;

    QTreeWidget* list = Found(dialog);
    const struct {
      const char* Header;
      int Width;
    } columns[] = {{"Порт", 80}, {"Скорость", 70}, {"Адрес", 50}, {"Тип", 80}, {"Название", 117}};
    // A failed ASSERT returns from this lambda only, so Search still closes the dialog and the
    // test does not hang in it.
    ASSERT_EQ(5, list->columnCount());
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(columns[c].Header, list->headerItem()->text(c));
      EXPECT_EQ(columns[c].Width, list->columnWidth(c)) << columns[c].Header;
    }
    EXPECT_EQ(QAbstractItemView::SelectRows, list->selectionBehavior());
    EXPECT_EQ(QAbstractItemView::NoEditTriggers, list->editTriggers());
    // Rows stay in the order they were added, which the tests that address rows by index rely on.
    EXPECT_FALSE(list->isSortingEnabled());

    const struct {
      const char* Name;
      const char* Text;
      // "Добавить" starts disabled because the list is still empty.
      bool Enabled;
    } buttons[] = {{"btnStart", "Начать", true}, {"btnSetup", "Свойства...", true},
                   {"btnAdd", "Добавить", false}, {"btnClose", "Закрыть", true}};
    for (const auto& b : buttons) {
      auto* button = Find<QPushButton>(dialog, b.Name);
      EXPECT_EQ(b.Text, button->text()) << b.Name;
      EXPECT_EQ(b.Enabled, button->isEnabled()) << b.Name;
    }
  });
}

// Every opening starts with all ports, all speeds and ordinary ECRs only.
TEST_F(SearchDialogTest, SettingsDialogPagesAndDefaults) {
  Search([&](QWidget* dialog) {
    WhenModal("TfmSrDlg", [&](QWidget* setup) {
      EXPECT_EQ("Свойства поиска", setup->windowTitle());
      EXPECT_EQ("Выбрать все", Find<QToolButton>(setup, "btnSelectAll")->toolTip());
      EXPECT_EQ("Сбросить все", Find<QToolButton>(setup, "btnClearAll")->toolTip());
      EXPECT_FALSE(Find<QToolButton>(setup, "btnSelectAll")->icon().isNull());
      EXPECT_EQ("OK", Find<QPushButton>(setup, "btnOK")->text());
      EXPECT_TRUE(Find<QPushButton>(setup, "btnOK")->isDefault());
      EXPECT_EQ("Отмена", Find<QPushButton>(setup, "btnCancel")->text());
      auto* pages = Find<QListWidget>(setup, "lbPages");
      ASSERT_EQ(3, pages->count());
      auto* list = Find<QListWidget>(setup, "ListBox");
      const struct {
        const char* Page;
        std::vector<QString> Items;
        // Items before this index must be ticked, the rest not. For the types page it is 1: the
        // ordinary ECR is ticked, the petrol mode is not.
        int Ticked;  // the first items
      } expected[] = {
          {"Порты", {}, 32},
          {"Скорости", {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, 8},
          {"Типы ККМ", {"Обычные ККМ", "ОРВИН-01-03K в бензиновом режиме"}, 1}};
      for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(expected[p].Page, pages->item(p)->text());
        ClickItem(pages, p);
        std::vector<QString> items = expected[p].Items;
        // The port names are generated, COM1 to COM32, which gives the 32 items that Ticked counts
        // for this page.
        if (p == pgPorts)
          for (int com = 1; com <= 32; ++com) items.push_back(QString("COM%1").arg(com));
        // Must hold before the loop, which indexes items by the list's rows.
        ASSERT_EQ(int(items.size()), list->count());
        for (int i = 0; i < list->count(); ++i) {
          EXPECT_EQ(items[i], list->item(i)->text());
          EXPECT_EQ(i < expected[p].Ticked ? Qt::Checked : Qt::Unchecked,
                    list->item(i)->checkState())
              << i;
        }
        // No item is cut, nor the list's buttons pushed out of the window.
        EXPECT_LE(list->sizeHintForColumn(0), list->width() - 2 * list->frameWidth());
        EXPECT_LE(Find<QPushButton>(setup, "btnCancel")->geometry().right(), setup->width());
        // right() is the last pixel inside the list, so the button starts beside it, not over it.
        EXPECT_GE(Find<QToolButton>(setup, "btnSelectAll")->x(), list->geometry().right());
      }
      // The types page is still shown after the loop. Its second item was unticked, so its tick
      // can come only from this button.
      Click(setup, "btnSelectAll");
      EXPECT_EQ(Qt::Checked, list->item(1)->checkState());
      Click(setup, "btnCancel");
    });
    Click(dialog, "btnSetup");
  });
}

// What is ticked, and left unticked after a page switch and "Отмена",
// comes back as the search's own lists.
TEST_F(SearchDialogTest, SettingsSavedOnOkOnly) {
  Search([&](QWidget* dialog) {
    // Codes 2 and 5 tick rows 1 and 4, that is 2400 and 19200; these are the rows the third
    // opening looks for.
    Setup(dialog, {{pgBaudRates, {2, 5}}});
    WhenModal("TfmSrDlg", [&](QWidget* setup) {
      Click(setup, "btnClearAll");  // ports
      // The page is switched after the clearing, so that a dialog which saved its ticks on a page
      // switch would be caught by the next opening.
      ClickItem(Find<QListWidget>(setup, "lbPages"), pgECRTypes);
      Click(setup, "btnCancel");
    });
    Click(dialog, "btnSetup");
    WhenModal("TfmSrDlg", [&](QWidget* setup) {
      auto* list = Find<QListWidget>(setup, "ListBox");
      ClickItem(Find<QListWidget>(setup, "lbPages"), pgPorts);
      // All ports are ticked again: the clearing was dropped with "Отмена", while the speeds
      // accepted with OK remain.
      for (int i = 0; i < 32; ++i) EXPECT_EQ(Qt::Checked, list->item(i)->checkState()) << i;
      ClickItem(Find<QListWidget>(setup, "lbPages"), pgBaudRates);
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i == 1 || i == 4 ? Qt::Checked : Qt::Unchecked, list->item(i)->checkState()) << i;
      Click(setup, "btnCancel");
    });
    Click(dialog, "btnSetup");
  });
}

TEST_F(SearchDialogTest, StartRefusesEmptyChoices) {
  // Each case spoils one list and leaves the others at their defaults. The last one ticks ports,
  // but COM5 and COM6 lead to missing paths, so it is the port check that refuses and the message
  // differs.
  const struct {
    std::vector<TChoice> Choices;
    const char* Message;
  } cases[] = {
      {{{pgPorts, {}}}, "Нет выбранных портов для поиска."},
      {{{pgBaudRates, {}}}, "Нет выбранных скоростей для поиска."},
      {{{pgECRTypes, {}}}, "Нет выбранных типов ККМ для поиска."},
      {{{pgPorts, {5, 6}}}, "Нет доступных портов для поиска."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    Search([&](QWidget* dialog) {
      Setup(dialog, c.Choices);
      QString text;
      // Set before the click, because the message box is modal and holds the click until it is
      // closed.
      ExpectMessageBox(&text);
      Click(dialog, "btnStart");
      EXPECT_EQ(c.Message, text);
      // The caption would be "Прервать" had the search started.
      EXPECT_EQ("Начать", Find<QPushButton>(dialog, "btnStart")->text());
      EXPECT_TRUE(Find<QPushButton>(dialog, "btnStart")->isEnabled());
    });
  }
}

// The bar's maximum is ports x speeds x types after the port check.
TEST_F(SearchDialogTest, ProgressMaximum) {
  // Only the port with the emulator's line passes the check. The products are 1 x 8 x 1 = 8 with
  // the defaults, 1 x 2 x 2 = 4, and 1 x 1 x 1 = 1 although three ports are ticked.
  const struct {
    int LineCom;
    std::vector<TChoice> Choices;
    int Maximum;
  } cases[] = {
      {3, {}, 8},
      {1, {{pgBaudRates, {1, 3}}, {pgECRTypes, {1, 2}}}, 4},
      {1, {{pgPorts, {1, 2, 4}}, {pgBaudRates, {3}}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Maximum);
    if (c.LineCom != 1) MoveLineTo(c.LineCom);
    Search([&](QWidget* dialog) {
      Setup(dialog, c.Choices);
      auto* start = Find<QPushButton>(dialog, "btnStart");
      Click(dialog, "btnStart");
      // The changed caption is the sign that the search is running; the bar and labels are checked
      // after it.
      ASSERT_TRUE(QTest::qWaitFor([&] { return start->text() == "Прервать"; }, 10000));
      auto* bar = Find<QProgressBar>(dialog, "ProgressBar");
      EXPECT_TRUE(bar->isVisible());
      EXPECT_EQ(c.Maximum, bar->maximum());
      EXPECT_EQ("Выполняется поиск:", Info(dialog));
      EXPECT_TRUE(Find(dialog, "lblPort")->isVisible());
      EXPECT_TRUE(
          QTest::qWaitFor([&] { return Info(dialog).startsWith("Поиск завершен"); }, 30000));
      // The bar is hidden by now but keeps its value, which shows that each combination was
      // counted.
      EXPECT_EQ(c.Maximum, bar->value());
      EXPECT_FALSE(bar->isVisible());
    });
    // Reached even if an ASSERT in the lambda failed, so the line does not stay moved for the next
    // case.
    if (c.LineCom != 1) MoveLineBack(c.LineCom);
  }
}

TEST_F(SearchDialogTest, EndTextCountsTheRegistersFound) {
  const struct {
    std::vector<BYTE> Addresses;
    int Found;
  } cases[] = {{{}, 0}, {{2}, 1}, {{2, 5}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Found);
    // The registers on the emulated line answer at exactly these addresses; an empty list means
    // that none answers.
    RestartWith(c.Addresses);
    Search([&](QWidget* dialog) {
      // One speed leaves a single combination to search.
      Setup(dialog, {{pgBaudRates, {EmulatorBaudCode}}});
      RunSearch(dialog);
      EXPECT_EQ(QString("Поиск завершен. Найдено ККМ: %1").arg(c.Found), Info(dialog));
      EXPECT_EQ(c.Found, Found(dialog)->topLevelItemCount());
      EXPECT_EQ(c.Found > 0, Find<QPushButton>(dialog, "btnAdd")->isEnabled());
      EXPECT_EQ("Начать", Find<QPushButton>(dialog, "btnStart")->text());
      for (int i = 0; i < c.Found; ++i) {
        // Rows follow the order of the addresses: for {2, 5}, row 0 shows 2 and row 1 shows 5.
        EXPECT_EQ((QStringList{"COM1", "4800", QString::number(c.Addresses[i]), "обычная",
                               "ZELVO-EMU ККМ"}),
                  Row(Found(dialog), i));
        EXPECT_EQ(Qt::Checked, Found(dialog)->topLevelItem(i)->checkState(0));
      }
      // With nothing found there is no last row to compare; otherwise the last one found is
      // current.
      if (c.Found > 0) {
        EXPECT_EQ(Found(dialog)->topLevelItem(c.Found - 1), Found(dialog)->currentItem());
      }
    });
  }
}

TEST_F(SearchDialogTest, StepShowsTheCombination) {
  Search([&](QWidget* dialog) {
    // One port that opens, one speed and one type make a single combination, so the labels can
    // show no other step.
    Setup(dialog, {{pgBaudRates, {EmulatorBaudCode}}, {pgECRTypes, {2}}});
    Click(dialog, "btnStart");
    auto* port = Find<QLabel>(dialog, "lblPort");
    // The label is empty until the first step, so any text means that the step has been shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port->text().isEmpty(); }, 10000));
    EXPECT_EQ(": COM1", port->text());
    EXPECT_EQ(": 4800", Find<QLabel>(dialog, "lblBaudRate")->text());
    EXPECT_EQ(": ОРВИН-01-03K в бензиновом режиме", Find<QLabel>(dialog, "lblECRType")->text());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Info(dialog).startsWith("Поиск завершен"); }, 30000));
  });
}

// "Прервать" ends the search at once; what was found so far stays listed.
TEST_F(SearchDialogTest, InterruptKeepsWhatWasFound) {
  Search([&](QWidget* dialog) {
    // All eight speeds are ticked, so that finding the register at 4800 is only part of the job.
    Setup(dialog, {{pgBaudRates, {EmulatorBaudCode, 1, 2, 4, 5, 6, 7, 8}}});
    Click(dialog, "btnStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Found(dialog)->topLevelItemCount() == 1; }, 10000));
    // The same button, which now reads "Прервать".
    Click(dialog, "btnStart");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Info(dialog).startsWith("Поиск завершен"); }, 10000));
    EXPECT_EQ("Поиск завершен. Найдено ККМ: 1", Info(dialog));
    EXPECT_TRUE(Find<QPushButton>(dialog, "btnAdd")->isEnabled());
  });
}

// Closing while the search runs waits for the engine's worker; nothing is
// added.
TEST_F(SearchDialogTest, CloseWhileSearching) {
  EXPECT_FALSE(Search([&](QWidget* dialog) {
    Click(dialog, "btnStart");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Find<QPushButton>(dialog, "btnStart")->text() == "Прервать"; }, 10000));
    // The caption has changed, so Escape arrives during the search. Search then clicks "Закрыть"
    // only if the dialog is still visible.
    QTest::keyClick(dialog, Qt::Key_Escape);
  }));
  // The one device is the driver's own, present before the search.
  EXPECT_EQ(1, DeviceCount());
}

// A register answering from address 1 (a stand-in on COM2) cannot be a
// device; the register at address 2 found with it is not added either. The
// search reports it when the driver object keeps its failures in
// ResultCode (with HandleExceptions false, setting address 1 fails the
// combination).
TEST_F(SearchDialogTest, AddRefusesAddressOne) {
  ASSERT_EQ(S_OK, Drv->put_HandleExceptions(VARIANT_TRUE));
  // The length 2 keeps the zero byte, at which a plain literal would end. The object is declared
  // outside the lambda so that it answers throughout the search.
  AutomationTest::TFixedReplyEcr addressOne(std::string("\xFA\x00", 2), 1);
  EXPECT_FALSE(Search([&](QWidget* dialog) {
    Setup(dialog, {{pgPorts, {1, AutomationTest::StandInPort}}, {pgBaudRates, {EmulatorBaudCode}}});
    RunSearch(dialog);
    QTreeWidget* list = Found(dialog);
    // Row 0 is the emulator's register at address 2, row 1 the one answering from address 1.
    ASSERT_EQ(2, list->topLevelItemCount());
    ASSERT_EQ("1", list->topLevelItem(1)->text(2));
    QString text;
    ExpectMessageBox(&text);
    Click(dialog, "btnAdd");
    EXPECT_EQ(QString("Невозможно добавить ККМ '%1' c адресом 1.\r\n"
                      "Адрес ККМ должен находиться в диапазоне 2..255.")
                  .arg(list->topLevelItem(1)->text(4)),
              text);
    // A refusal leaves the dialog open, so it is Search that closes it, with a false result.
    EXPECT_TRUE(dialog->isVisible());
  }));
  EXPECT_EQ(1, DeviceCount());
}

// The ticked registers become devices, in row order; the last is current.
TEST_F(SearchDialogTest, AddAddsTheTickedRegisters) {
  RestartWith({2, 5, 9});
  EXPECT_TRUE(Search([&](QWidget* dialog) {
    Setup(dialog, {{pgBaudRates, {EmulatorBaudCode}}});
    RunSearch(dialog);
    QTreeWidget* list = Found(dialog);
    ASSERT_EQ(3, list->topLevelItemCount());
    // Space acts on the current row, so the middle one is made current first. Unticking address 5
    // leaves 2 and 9 to be added.
    list->setCurrentItem(list->topLevelItem(1));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(Qt::Unchecked, list->topLevelItem(1)->checkState(0));
    Click(dialog, "btnAdd");
  }));
  // The device that was there before and the two added.
  ASSERT_EQ(3, DeviceCount());
  const struct {
    int Index;
    LONG Address;
  } added[] = {{1, 2}, {2, 9}};
  // Indexes count from 0, and index 0 is the earlier device, so the added ones are at 1 and 2.
  for (const auto& a : added) {
    SCOPED_TRACE(a.Address);
    ASSERT_EQ(S_OK, Drv->put_CurrentDeviceIndex(a.Index));
    EXPECT_EQ(a.Address, Prop(Drv, &IZelvo::get_ECRAddress));
    EXPECT_EQ(1, Prop(Drv, &IZelvo::get_PortNumber));
    EXPECT_EQ(EmulatorBaudCode, Prop(Drv, &IZelvo::get_BaudRate));
    EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_Fuel));
    EXPECT_EQ("ZELVO-EMU ККМ", Prop(Drv, &IZelvo::get_CurrentDeviceName));
  }
}

// From the page: the device current before the search keeps its settings,
// the device added is current afterwards.
TEST_F(SearchDialogTest, PageRestoresThePreviousDevice) {
  // Address 7, speed code 2 and petrol mode all differ from what the search finds (address 2, code
  // 3, ordinary), so a setting left over from the search would show.
  ASSERT_EQ(S_OK, Drv->put_ECRAddress(7));
  ASSERT_EQ(S_OK, Drv->put_BaudRate(2));
  ASSERT_EQ(S_OK, Drv->put_Fuel(VARIANT_TRUE));
  Open([&](QWidget* frame, QWidget* page) {
    bool opened = false;
    WhenModal("TfmSearch", [&](QWidget* dialog) {
      opened = true;
      Setup(dialog, {{pgBaudRates, {EmulatorBaudCode}}});
      RunSearch(dialog);
      // A successful "Добавить" closes the dialog, so no click on "Закрыть" follows.
      Click(dialog, "btnAdd");
    });
    Click(page, "btnSearch");
    EXPECT_TRUE(opened);
    EXPECT_EQ("(0) Ошибок нет", Text(page, "edtResult"));
    EXPECT_EQ(2, Prop(Drv, &IZelvo::get_DeviceCount));
    // Numbers count from 1, unlike CurrentDeviceIndex: with two devices, 2 is the one just added.
    EXPECT_EQ(2, Prop(Drv, &IZelvo::get_CurrentDeviceNumber));
    EXPECT_EQ(EmulatorBaudCode, Prop(Drv, &IZelvo::get_BaudRate));
    EXPECT_EQ("4800", Find<QComboBox>(page, "cbBaudRate")->currentText());
    // The properties read the current device, so the earlier one is made current before its
    // settings are compared.
    ASSERT_EQ(S_OK, Drv->put_CurrentDeviceNumber(1));
    EXPECT_EQ(7, Prop(Drv, &IZelvo::get_ECRAddress));
    EXPECT_EQ(2, Prop(Drv, &IZelvo::get_BaudRate));
    EXPECT_EQ(1, Prop(Drv, &IZelvo::get_PortNumber));
    EXPECT_EQ(VARIANT_TRUE, Prop(Drv, &IZelvo::get_Fuel));
    Click(frame, "btnCancel");
  });
}

}  // namespace
