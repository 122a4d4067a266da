#pragma once
// An up-down control bound to an edit: the arrows step a position within a
// range (no wrap) and write it into the edit as a number.
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace untUpDown {

class TUpDown : public QWidget {
  Q_OBJECT

public:
  explicit TUpDown(QWidget* parent = nullptr);

  void SetAssociate(QLineEdit* edit) { FAssociate = edit; }
  void SetRange(int min, int max);
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  int Position() const { return FPosition; }
  // Clamped into the range; the edit shows it.
  void SetPosition(int value);

signals:
  // An arrow was clicked and the position moved.
  void Click();

private:
  void Step(int delta);

  QLineEdit* FAssociate = nullptr;
  QToolButton* FUp;
  QToolButton* FDown;
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
};

}  // namespace untUpDown
