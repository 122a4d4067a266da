/*
 * Runs the main window against an emulated register and plays the user in front of it. The
 * registry is prepared once per program; each test then gets its own emulator, window and folder.
 * Clicks are delivered synchronously, so a modal dialog opened by a handler holds up the test's
 * own code, and a polling timer answers it from inside the dialog's event loop. What the register
 * received is read back from the emulator's records.
 */
#include "tests/testapp/TestApp.h"

#include <stdlib.h>

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/Com.h"
#include "platform/Registry.h"
#include "tests/support/ServerEnvironment.h"

namespace TestApp {

namespace {

// Registered during static initialisation, hence before RUN_ALL_TESTS; GoogleTest takes ownership
// and deletes it.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment::TServerEnvironment("testapp"));

}  // namespace

// The condition is tested before the clock, so it is evaluated at least once even with a timeout
// of 0.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

// The timer also fires in the nested loop of a modal dialog. Its callback holds this, so FTimer
// owns the timer and it dies with the object.
TModalHand::TModalHand() {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [this] { Look(); });
  timer->start();
  FTimer.reset(timer);
}

TModalHand::~TModalHand() = default;

void TModalHand::Look() {
  QWidget* modal = QApplication::activeModalWidget();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    FMessages << box->text();
    FTitles << box->windowTitle();
    box->done(QMessageBox::Ok);
  } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
    if (FFiles.isEmpty()) {
      dialog->reject();
      return;
    }
    // Typed into the dialog's name box, as a user would. What the list of
    // the folder has selected goes first: the dialog takes a selected file
    // over the typed name, and drops an earlier choice only while its name
    // box has the focus.
    const QFileInfo file(FFiles.takeFirst());
    // The name box gets only the file name, so the folder must be set first: /tmp/a/b.txt becomes
    // folder /tmp/a and name b.txt.
    dialog->setDirectory(file.absolutePath());
    if (auto* files = dialog->findChild<QAbstractItemView*>("listView")) files->clearSelection();
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
      name->setText(file.fileName());
    else
      dialog->selectFile(file.fileName());
    // accept() is protected in QFileDialog but public in QDialog; being virtual, it still runs the
    // file dialog's version.
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
  }
}

void TAppTest::SetUp() {
  char pattern[] = "/tmp/zelvo-testapp-files-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  FDir = pattern;
  EmuState::TState state = EmuState::DefaultState();
  // Must come before AddRegister, which is handed the state.
  Prepare(state);
  Emulator::TOptions options;
  options.BindCom = 1;
  FEmu = std::make_unique<Emulator::TEmulator>(options);
  FEmu->AddRegister(2, state);
  FEmu->Start();
  Main = std::make_unique<fmuMain::TfmMain>();
  Main->show();
}

void TAppTest::TearDown() {
  // The window goes first, while the emulator it talks to is still running.
  Main.reset();
  FEmu.reset();
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

void TAppTest::ClickPage(int index) {
  auto* list = Child<QListWidget>("lbCommands");
  QListWidgetItem* item = list->item(index);
  ASSERT_NE(nullptr, item);
  // Item views take mouse input on their viewport, and visualItemRect is in its coordinates.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

void TAppTest::Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Row r lands at index r + 1. A cell without an item gives an empty string, so later rows keep
// their places.
QStringList TAppTest::Column(const QTableWidget* grid, int column) {
  QStringList texts{grid->horizontalHeaderItem(column)->text()};
  for (int row = 0; row < grid->rowCount(); ++row) {
    const QTableWidgetItem* item = grid->item(row, column);
    texts << (item ? item->text() : QString());
  }
  return texts;
}

// A file that cannot be opened reads as empty.
std::string TAppTest::ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts from the last clearing of the records; a repeated request counts again.
std::size_t TAppTest::Requests(BYTE code) const {
  std::size_t count = 0;
  for (const Emulator::TLogRecord& r : FEmu->Records())
    if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received && !r.IsReply() &&
        !r.Data.empty() && static_cast<BYTE>(r.Data[0]) == code)
      ++count;
  return count;
}

}  // namespace TestApp
