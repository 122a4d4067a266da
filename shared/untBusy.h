#pragma once
// A window busy with an action that holds its thread (an exchange with a
// register that does not answer takes seconds): what the user clicks or
// types meanwhile is not replayed when the action ends.
#include <QObject>

class QWidget;

namespace untBusy {

// While it lives: the wait cursor, and window painted at once in the state
// its caller has put it in (controls disabled); when it goes, the input
// the user aimed at the program meanwhile is dropped.
class TBusyState : public QObject {
public:
  explicit TBusyState(QWidget* window);
  ~TBusyState() override;
  TBusyState(const TBusyState&) = delete;
  TBusyState& operator=(const TBusyState&) = delete;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace untBusy
