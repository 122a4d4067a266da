/*
 * Shows a wait cursor while an object lives and, when it is destroyed, runs the pending events
 * through an application-wide filter that swallows mouse and key input.
 */
#include "shared/untBusy.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace untBusy {

TBusyState::TBusyState(QWidget* window) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (window) window->repaint();
}

TBusyState::~TBusyState() {
  // The input that waited for the thread is delivered now, to this filter.
  qApp->installEventFilter(this);
  QCoreApplication::processEvents();
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
}

bool TBusyState::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
      return true;
    // Other events, such as paints and timers, still get through, so the windows catch up.
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace untBusy
