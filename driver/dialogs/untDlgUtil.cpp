/*
 * Converts between the driver's 8-bit text and QString, shows failures in message boxes and
 * centres dialogs.
 */
#include "driver/dialogs/untDlgUtil.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include "platform/CodePage.h"
#include "shared/untUserText.h"

namespace untDlgUtil {

QString FromAnsi(const std::string& text) { return QString::fromStdString(AnsiToUtf8(text)); }

std::string ToAnsi(const QString& text) { return Utf8ToAnsi(text.toStdString()); }

void ShowError(QWidget* parent, const std::exception& e) {
  QMessageBox::critical(parent, "Драйвер ККМ ZELVO", FromAnsi(untUserText::MessageOf(e)));
}

void ShowApplicationError(QWidget* parent, const std::exception& e) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), FromAnsi(untUserText::MessageOf(e)));
}

void CenterOnScreen(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  // Without a screen the window stays where it is.
  if (!screen) return;
  const QRect area = screen->geometry();
  // The screen's origin counts on a multi-monitor desktop: a window 400 wide on a screen 1920 wide
  // that starts at x = 1920 goes to 1920 + 760 = 2680.
  window.move(area.x() + (area.width() - window.width()) / 2,
              area.y() + (area.height() - window.height()) / 2);
}

}  // namespace untDlgUtil
