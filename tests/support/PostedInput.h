#pragma once
// Input as the window system hands it over once the window's thread is
// free again: posted from any thread while that thread is held.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

namespace PostedInput {

// A left click at the middle of target.
inline void PostClick(QWidget* target) {
  const QPointF centre = QRectF(target->rect()).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(target, new QMouseEvent(type, centre, target->mapToGlobal(centre), Qt::LeftButton,
                                                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                        Qt::NoModifier));
}

}  // namespace PostedInput
