#pragma once
// What the tests of the service program share: the driver registered into a
// temporary registry store (once per program), an emulated register at
// address 2 bound as COM1 (the driver's default device), the main window,
// and a hand for the modal boxes and file dialogs a user answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "emulator/Emulator.h"
#include "testapp/fmuMain.h"

// Texts in failure messages as the user reads them.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) { *out << texts.join(" | ").toStdString(); }

namespace TestApp {

// Runs the event loop until done() or timeoutMs; the last done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Answers what opens modally while it lives: message boxes are noted and
// confirmed; a file dialog gets the next of the planned file names, or is
// cancelled when none is left.
class TModalHand {
public:
  TModalHand();
  ~TModalHand();
  void PlanFile(const QString& fileName) { FFiles << fileName; }
  const QStringList& Messages() const { return FMessages; }
  // The titles of the boxes, in order.
  const QStringList& Titles() const { return FTitles; }

private:
  void Look();
  QStringList FFiles, FMessages, FTitles;
  std::unique_ptr<QObject> FTimer;
};

class TAppTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The page at index, shown by clicking its name in the list.
  template <class P>
  P& ShowPage(int index) {
    ClickPage(index);
    auto* page = dynamic_cast<P*>(Main->CurrentPage());
    EXPECT_NE(nullptr, page);
    return *page;
  }
  void ClickPage(int index);
  static void Click(QWidget* button);
  // A control of the current page (or else of the window) by name.
  template <class T>
  T* Child(const char* name) const {
    T* child = Main->CurrentPage() ? Main->CurrentPage()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!child) child = Main->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(nullptr, child) << name;
    return child;
  }
  // Column column of the grid's rows, the heading first.
  static QStringList Column(const QTableWidget* grid, int column);
  std::filesystem::path File(const char* name) const { return FDir / name; }
  static std::string ReadBytes(const std::filesystem::path& path);
  Emulator::TEmulator& Emu() { return *FEmu; }
  EmuState::TState State() const { return FEmu->State(2); }
  // Request frames with command code the register received.
  std::size_t Requests(BYTE code) const;

  // The register's state before the line starts.
  virtual void Prepare(EmuState::TState&) {}

  std::unique_ptr<Emulator::TEmulator> FEmu;
  std::unique_ptr<fmuMain::TfmMain> Main;
  TModalHand Hand;

private:
  std::filesystem::path FDir;
};

}  // namespace TestApp
