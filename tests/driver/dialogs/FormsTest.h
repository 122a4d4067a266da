#pragma once
// What the window tests share: the driver's modal windows are reached by
// their object names once they are up, and acted in on the GUI thread while
// the call that opened them waits.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <string>

#include "tests/driver/automation/AutomationTest.h"

namespace FormsTest {

// The host's Qt application, made once and kept (a host that has one).
void RequireApplication();

// Runs action on the modal window named name as soon as it is the active
// modal window; a window still open a minute later is closed, so that a
// broken test fails instead of hanging.
void WhenModal(const QString& name, std::function<void(QWidget*)> action);

template <class T = QWidget>
T* Find(QWidget* parent, const char* name) {
  T* child = parent ? parent->findChild<T*>(name) : nullptr;
  EXPECT_NE(nullptr, child) << name;
  return child;
}

void Click(QWidget* parent, const char* button);
// Chooses the entry of a combo box as the user does, which fires its change.
void Choose(QWidget* parent, const char* combo, const QString& entry);
QString Text(QWidget* parent, const char* edit);
// Types text into widget key by key, Cyrillic included (QTest::keyClicks
// knows only ASCII).
void Type(QWidget* widget, const QString& text);

// The driver test with the property frame: Open runs ShowProperties and acts
// on the page (the frame stays to be closed by action).
class TFormsTest : public AutomationTest::TDriverTest {
protected:
  void SetUp() override;
  // ShowProperties with action on the page and its frame.
  void Open(const std::function<void(QWidget* frame, QWidget* page)>& action);
  // A value of Device<number> in the registry store.
  static std::string StoredValue(int number, const char* name);
};

}  // namespace FormsTest
