/*
 * Drives the driver's modal windows from the thread that is blocked in opening them. WhenModal
 * starts a polling timer, which fires inside the modal window's own event loop and hands the
 * window to the action; it must therefore be called before the call that opens the window. The
 * action has to close the window, or that call does not return.
 */
#include "tests/driver/dialogs/FormsTest.h"

#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "driver/devices/RegConst.h"
#include "platform/Registry.h"

namespace FormsTest {

void RequireApplication() {
  if (QCoreApplication::instance()) return;
  // QApplication keeps references to argc and argv, so they must live as long as it does; hence
  // the statics.
  static int argc = 1;
  static char name[] = "test_forms";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

void WhenModal(const QString& name, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  const auto started = std::chrono::steady_clock::now();
  QObject::connect(timer, &QTimer::timeout, [timer, name, action, started] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->objectName() == name) {
      // Stopped before the action runs, because the action may spin an event loop of its own and a
      // live timer would then run it again. Deletion is deferred since this is the timer's own
      // slot.
      timer->deleteLater();
      timer->stop();
      // Focus moves only within the active window. The widgets learn of the
      // activation after the window system does (on a busy machine the last
      // window stays theirs for a while), and the offscreen platform now and
      // then leaves the window's focus child without the focus.
      modal->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(modal, 5000)) << name.toStdString();
      EXPECT_TRUE(QTest::qWaitFor([modal] { return QApplication::activeWindow() == modal; }, 5000))
          << name.toStdString();
      if (QWidget* child = modal->focusWidget(); child && QApplication::focusWidget() != child) child->setFocus();
      action(modal);
      return;
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::minutes(1)) {
      timer->deleteLater();
      timer->stop();
      ADD_FAILURE() << "no window " << name.toStdString();
      // Closes whichever modal window is up, even one of another name, so that the blocked call
      // can return.
      if (modal) modal->close();
    }
  });
  timer->start(10);
}

void Click(QWidget* parent, const char* button) {
  if (auto* b = Find<QAbstractButton>(parent, button)) QTest::mouseClick(b, Qt::LeftButton);
}

void Choose(QWidget* parent, const char* combo, const QString& entry) {
  auto* box = Find<QComboBox>(parent, combo);
  if (!box) return;
  const int index = box->findText(entry);
  ASSERT_GE(index, 0) << entry.toStdString();
  box->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so it is emitted
  // by hand for handlers connected to it.
  emit box->activated(index);
}

QString Text(QWidget* parent, const char* edit) {
  auto* e = Find<QLineEdit>(parent, edit);
  return e ? e->text() : QString();
}

// Each test starts from the default device list: the frame writes the store
// when it closes.
void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

void TFormsTest::SetUp() {
  TRegistry reg;
  reg.DeleteKey(RegConst::REGSTR_KEY_DEVICES);
  TDriverTest::SetUp();
  RequireApplication();
}

void TFormsTest::Open(const std::function<void(QWidget* frame, QWidget* page)>& action) {
  bool opened = false;
  // Capturing by reference works because the timer fires while ShowProperties below is still
  // waiting in this function.
  WhenModal("PropertyFrame", [&](QWidget* frame) {
    opened = true;
    action(frame, Find(frame, "TfmPropPage"));
  });
  LONG unused = 0;
  EXPECT_EQ(S_OK, Drv->ShowProperties(&unused)) << AutomationTest::ErrorInfoText();
  // Catches a ShowProperties that returns S_OK without having shown the frame, in which case the
  // action's checks never ran.
  EXPECT_TRUE(opened);
}

std::string TFormsTest::StoredValue(int number, const char* name) {
  TRegistry reg;
  reg.OpenKeyReadOnly(Format(RegConst::REGSTR_KEY_DEVICE_FMT, RegConst::REGSTR_KEY_DEVICES, number));
  if (!reg.ValueExists(name)) return "missing";
  // Only the device name is read as a string; other values are read as integers and returned in
  // decimal, so a stored 5 compares as "5".
  return std::string(name) == RegConst::REGSTR_VAL_DEVICENAME ? reg.ReadString(name)
                                                               : IntToStr(reg.ReadInteger(name));
}

}  // namespace FormsTest
