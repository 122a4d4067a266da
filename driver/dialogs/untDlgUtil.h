#pragma once
// What the search and table dialogs share: the driver's 8-bit texts on
// Qt's side, their message boxes, and placing a dialog on the screen.
#include <QString>
#include <exception>
#include <string>

class QWidget;

namespace untDlgUtil {

QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);

// The dialogs' own message box: the failure's text, the driver's caption
// "Драйвер ККМ ZELVO" and the error icon.
void ShowError(QWidget* parent, const std::exception& e);
// What the application shows for a failure no dialog handles itself: the
// text under the application's name.
void ShowApplicationError(QWidget* parent, const std::exception& e);

// Centres window on the screen it is on (the primary one before it is shown),
// keeping its size.
void CenterOnScreen(QWidget& window);

}  // namespace untDlgUtil
