#pragma once
// Steps acted out in a program's own windows, for pictures of them: each
// step waits for, clicks, chooses, types or grabs, in the program's GUI
// thread, and keeps running while a step's click holds a modal window open.
//
//   wait:NAME         until a visible window of object name NAME is up; it
//                     becomes the current window
//   click:NAME        presses the button NAME of the current window
//   choose:NAME=TEXT  selects the entry TEXT of the combo box NAME
//   type:NAME=TEXT    puts TEXT into the edit NAME, as typed
//   select:NAME=TEXT  makes the row of the list or grid NAME whose first
//                     column shows TEXT the current, selected row
//   sleep:MS          lets the program work for MS milliseconds
//   grab:FILE         saves the current window as a PNG file
//   close             closes the current window (a dialog: rejected)
//
// When the steps are done, or one fails, every modal window is closed so that
// the calls that opened them return.
#include <QStringList>
#include <functional>

namespace untShoot {

// Starts the steps; finished gets 0 when all ran, 1 when one failed (the
// reason is on stderr). Needs the QApplication.
void Run(const QStringList& steps, std::function<void(int status)> finished);

// The steps in $ZELVO_SHOOT (separated by newlines), if it is set: a program
// calls this at its start to take part in scripts/screenshots.sh; it quits
// the application with the status when they are done.
void RunFromEnvironment();

}  // namespace untShoot
