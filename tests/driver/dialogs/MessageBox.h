#pragma once
// The message box a dialog raises, answered as the user does.
#include <QMessageBox>

#include "tests/driver/dialogs/FormsTest.h"

namespace FormsTest {

// When the next message box comes up: its text into *text, its caption
// and icon checked, then it is closed with OK.
inline void ExpectMessageBox(QString* text, const QString& caption = "Драйвер ККМ ZELVO") {
  WhenModal("", [text, caption](QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(caption, message->windowTitle());
    EXPECT_EQ(QMessageBox::Critical, message->icon());
    *text = message->text();
    message->accept();
  });
}

}  // namespace FormsTest
