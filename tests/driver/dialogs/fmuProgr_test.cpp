// The progress dialog of the table jobs: the worker's changes reach it on its
// own thread, in order; the job's end closes it; "Прервать" cancels.
#include "driver/tables/fmuProgr.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <thread>

#include "driver/commands/untError.h"
#include "driver/search/untDrvX.h"
#include "driver/tables/untTables.h"
#include "platform/CodePage.h"
#include "tests/driver/dialogs/FormsTest.h"

namespace {

using namespace FormsTest;
using fmuProgr::TfmProgress;

class ProgressTest : public TFormsTest {};

TEST_F(ProgressTest, ControlsAtStart) {
  TfmProgress dialog;
  EXPECT_EQ("", dialog.windowTitle());
  EXPECT_EQ("", Find<QLabel>(&dialog, "lblInfo")->text());
  EXPECT_EQ("", Find<QLabel>(&dialog, "lblInfo2")->text());
  EXPECT_EQ(0, Find<QProgressBar>(&dialog, "ProgressBar")->minimum());
  EXPECT_EQ("Прервать", Find<QPushButton>(&dialog, "btnCancel")->text());
}

TEST_F(ProgressTest, WorkerChangesRunOnTheDialogsThreadInOrder) {
  TfmProgress dialog;
  dialog.SetCaption(Utf8ToAnsi("Чтение описаний таблиц..."));
  dialog.SetMaximum(10);
  EXPECT_EQ("Чтение описаний таблиц...", dialog.windowTitle());
  auto* bar = Find<QProgressBar>(&dialog, "ProgressBar");
  EXPECT_EQ(10, bar->maximum());

  std::thread worker([&] {
    dialog.SetInfo(Utf8ToAnsi("Прочитано таблиц: 3"));
    dialog.SetInfo2(Utf8ToAnsi("первая"));
    dialog.SetInfo2(Utf8ToAnsi("вторая"));
    dialog.SetPosition(3);
    dialog.SetPosition(12);  // past the maximum: a full bar
    dialog.Done();
  });
  worker.join();
  // Nothing has touched the widgets off their thread.
  EXPECT_EQ("", Find<QLabel>(&dialog, "lblInfo")->text());
  EXPECT_TRUE(dialog.ShowModal());  // Done came before: it returns at once
  EXPECT_EQ("Прочитано таблиц: 3", Find<QLabel>(&dialog, "lblInfo")->text());
  EXPECT_EQ("вторая", Find<QLabel>(&dialog, "lblInfo2")->text());
  EXPECT_EQ(10, bar->value());
}

TEST_F(ProgressTest, CancelButtonEndsWithFalse) {
  TfmProgress dialog;
  WhenModal("TfmProgress", [&](QWidget* shown) { Click(shown, "btnCancel"); });
  EXPECT_FALSE(dialog.ShowModal());
  WhenModal("TfmProgress", [&](QWidget* shown) { QTest::keyClick(shown, Qt::Key_Escape); });
  EXPECT_FALSE(dialog.ShowModal());
}

// The jobs against the emulated register, through the wrapper.
TEST_F(ProgressTest, TableReadUnderTheDialog) {
  Enable();
  untDrvX::TDriver driver(Drv);
  untTables::TTables tables;
  QString caption;
  int maximum = 0;
  WhenModal("TfmProgress", [&](QWidget* shown) {
    caption = shown->windowTitle();
    maximum = Find<QProgressBar>(shown, "ProgressBar")->maximum();
  });
  untWork::ReadTables(fmuProgr::ProgressOwner(nullptr), driver, tables);
  EXPECT_EQ("Чтение описаний таблиц...", caption);
  EXPECT_EQ(10, maximum);
  EXPECT_EQ(int(Emu().State(2).Tables.size()), tables.Count());
}

TEST_F(ProgressTest, CancelledTableReadFailsWithUserCancel) {
  Enable();
  Emu().SetPace(true);  // the register answers at line speed: time to cancel
  untDrvX::TDriver driver(Drv);
  untTables::TTables tables;
  WhenModal("TfmProgress", [&](QWidget* shown) { Click(shown, "btnCancel"); });
  try {
    untWork::ReadTables(fmuProgr::ProgressOwner(nullptr), driver, tables);
    ADD_FAILURE() << "not cancelled";
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(-5, e.Code);
    EXPECT_EQ("Работа драйвера прервана пользователем", AnsiToUtf8(e.Message()));
  }
  EXPECT_LT(tables.Count(), int(Emu().State(2).Tables.size()));
}

}  // namespace
