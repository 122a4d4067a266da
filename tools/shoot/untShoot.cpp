/*
 * Drives the windows of a running Qt application from a list of text steps and reports 0 or 1
 * through a callback. A timer takes one step at a time, so the script goes on inside the event
 * loop of a modal dialog. Steps act on the current window, which a wait step sets and a close step
 * clears. A failed step throws a QString; after that, or after the last step, the remaining modal
 * windows are closed before the callback runs.
 */
#include "tools/shoot/untShoot.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace untShoot {

namespace {

constexpr int WaitLimitMs = 30000;

// Created with new and deleted by itself in Unwind, so it needs an event loop to run and to be
// freed.
class TRunner : public QObject {
public:
  TRunner(QStringList steps, std::function<void(int)> finished)
      : FSteps(std::move(steps)), FFinished(std::move(finished)) {
    connect(&FTimer, &QTimer::timeout, this, &TRunner::Tick);
    FTimer.start(20);
    FClock.start();
  }

private:
  QWidget* FindWindow(const QString& name) const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
  }
  template <class T>
  T* Child(const QString& name) const {
    T* child = FWindow ? FWindow->findChild<T*>(name) : nullptr;
    if (!child) throw QString("no %1 in the current window").arg(name);
    return child;
  }
  static std::pair<QString, QString> Split(const QString& argument) {
    // Only the first equals sign splits: Name=a=b gives Name and a=b.
    const int at = argument.indexOf('=');
    if (at < 0) throw QString("NAME=TEXT expected: %1").arg(argument);
    return {argument.left(at), argument.mid(at + 1)};
  }

  // One step per tick; false while it must be tried again.
  bool Do(const QString& step) {
    const QString verb = step.section(':', 0, 0);
    // Takes all that follows the first colon, so grab:C:/a.png keeps its drive letter.
    const QString argument = step.section(':', 1);
    if (verb == "wait") {
      if (QWidget* w = FindWindow(argument)) {
        FWindow = w;
        return true;
      }
      // The clock restarts after each finished step, so the limit holds for this wait alone.
      if (FClock.elapsed() > WaitLimitMs) throw QString("no window %1").arg(argument);
      return false;
    }
    // Text that isn't a number converts to 0 and ends the step at once.
    if (verb == "sleep") return FClock.elapsed() >= argument.toInt();
    if (verb == "click") {
      // Later: the click may hold a modal window open, while these steps go on.
      QPointer<QAbstractButton> button = Child<QAbstractButton>(argument);
      // Called directly, click would not return until the modal window closed, and FNext could not
      // advance. With the button as context, the call is dropped if the button is destroyed first.
      QTimer::singleShot(0, button, [button] { button->click(); });
      return true;
    }
    if (verb == "choose") {
      const auto [name, text] = Split(argument);
      auto* box = Child<QComboBox>(name);
      const int index = box->findText(text);
      if (index < 0) throw QString("no entry %1 in %2").arg(text, name);
      box->setCurrentIndex(index);
      // setCurrentIndex doesn't emit activated, which Qt keeps for a user's choice, so handlers
      // connected to it need this. The same goes for textEdited after setText.
      emit box->activated(index);
      return true;
    }
    if (verb == "type") {
      const auto [name, text] = Split(argument);
      auto* edit = Child<QLineEdit>(name);
      edit->setText(text);
      emit edit->textEdited(text);
      return true;
    }
    if (verb == "select") {
      const auto [name, text] = Split(argument);
      auto* view = Child<QAbstractItemView>(name);
      // Searches the first column of the top-level rows and stops at the first exact match.
      const QModelIndexList rows = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole,
                                                        text, 1, Qt::MatchExactly);
      if (rows.isEmpty()) throw QString("no row %1 in %2").arg(text, name);
      view->setCurrentIndex(rows[0]);
      view->selectionModel()->select(
          rows[0], QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      return true;
    }
    if (verb == "grab") {
      if (!FWindow) throw QString("no current window to grab");
      if (!FWindow->grab().save(argument, "PNG")) throw QString("cannot write %1").arg(argument);
      return true;
    }
    if (verb == "close") {
      if (auto* dialog = qobject_cast<QDialog*>(FWindow.data()))
        dialog->reject();
      else if (FWindow)
        FWindow->close();
      FWindow = nullptr;
      return true;
    }
    throw QString("unknown step %1").arg(step);
  }

  void Tick() {
    if (FStatus >= 0) return Unwind();
    try {
      if (FNext >= FSteps.size()) {
        FStatus = 0;
        return;
      }
      if (Do(FSteps[FNext])) {
        ++FNext;
        FClock.restart();
      }
    } catch (const QString& failure) {
      std::fprintf(stderr, "shoot: %s: %s\n", qPrintable(FSteps[FNext]), qPrintable(failure));
      FStatus = 1;
    }
  }

  // Closes the modal windows one by one, then reports.
  void Unwind() {
    // One window per tick, so the nested event loop of the closed one can return before the next
    // is looked up.
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
      return;
    }
    FTimer.stop();
    const int status = FStatus;
    // Copied first, because the callback may run an event loop in which this object is deleted.
    const auto finished = FFinished;
    deleteLater();
    finished(status);
  }

  QStringList FSteps;
  std::function<void(int)> FFinished;
  QTimer FTimer;
  QElapsedTimer FClock;
  QPointer<QWidget> FWindow;
  qsizetype FNext = 0;
  // -1 while steps remain, 0 when all ran, 1 after a failure.
  int FStatus = -1;
};

}  // namespace

void Run(const QStringList& steps, std::function<void(int status)> finished) {
  new TRunner(steps, std::move(finished));
}

// Does nothing when the variable is unset or empty; otherwise the steps, one per line, end the
// application with their status.
void RunFromEnvironment() {
  const QString steps = qEnvironmentVariable("ZELVO_SHOOT");
  if (steps.isEmpty()) return;
  Run(steps.split('\n', Qt::SkipEmptyParts), [](int status) { QApplication::exit(status); });
}

}  // namespace untShoot
