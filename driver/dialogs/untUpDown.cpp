/*
 * Two arrow buttons move one clamped position, and SetPosition writes the value into the
 * associated edit. Only Step emits Click, so setting the position from code stays silent.
 */
#include "driver/dialogs/untUpDown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace untUpDown {

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), FUp(new QToolButton(this)), FDown(new QToolButton(this)) {
  FUp->setObjectName("btnUp");
  FDown->setObjectName("btnDown");
  FUp->setArrowType(Qt::UpArrow);
  FDown->setArrowType(Qt::DownArrow);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QToolButton* arrow : {FUp, FDown}) {
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    arrow->setAutoRepeat(true);
    layout->addWidget(arrow);
  }
  connect(FUp, &QToolButton::clicked, this, [this] { Step(1); });
  connect(FDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetRange(int min, int max) {
  FMin = min;
  FMax = max;
  // Pulls the position into the new range: 80 becomes 50 after SetRange(0, 50). min must not
  // exceed max, as std::clamp requires.
  SetPosition(FPosition);
}

void TUpDown::SetPosition(int value) {
  FPosition = std::clamp(value, FMin, FMax);
  if (FAssociate) FAssociate->setText(QString::number(FPosition));
}

void TUpDown::Step(int delta) {
  const int next = std::clamp(FPosition + delta, FMin, FMax);
  // At a limit the clamp gives the same value back, so no Click follows.
  if (next == FPosition) return;
  SetPosition(next);
  emit Click();
}

}  // namespace untUpDown
