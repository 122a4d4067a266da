#pragma once
// What every page of the program shares: its title, its exception with a
// result code, the check that turns a driver's result code into one, the
// names of the ECR modes, typed access to the driver's members, the standard
// error box, and the text and dump files it writes.
//
// Exception texts are 8-bit (Windows-1251) like every message of the
// run-time library; they become UTF-8 only where a window shows them.
#include <QDateTime>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <optional>
#include <string>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/Com.h"
#include "platform/SysUtils.h"
#include "shared/untBusy.h"

class QFileDialog;

namespace untTypes {

using namespace ZelvoDrv_TLB;

// The application title: the main window's caption and every message box's.
extern const QString AppTitle;

// A non-zero result code of an ECR operation, with the driver's text.
class ECustomError : public Exception {
public:
  ECustomError(LONG resultCode, const std::string& message);
  LONG ResultCode;
};

// Raises Exception with a text of this program.
[[noreturn]] void RaiseError(const QString& text);

// A non-zero code raises ECustomError with the driver's ResultDescription.
void CheckResult(IZelvo* driver, LONG resultCode);

// The name of mode of an ECR of type ecrType (1 to 3; any other is unknown).
QString GetModeName(int ecrType, int mode);

// ---- the driver's members; a failing call raises EOleSysError ----------

template <class I, class T>
T Prop(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(T*)) {
  T value{};
  OleCheck((object->*getter)(&value));
  return value;
}
// A text property as the program shows it.
template <class I>
QString Text(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(BSTR*)) {
  TBStr value;
  OleCheck((object->*getter)(value.Put()));
  const std::u16string wide = value.ToUtf16();
  return QString::fromUtf16(wide.data(), qsizetype(wide.size()));
}
// A text property as the 8-bit bytes it carries, one a character.
template <class I>
std::string Bytes(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(BSTR*)) {
  TBStr value;
  OleCheck((object->*getter)(value.Put()));
  return value.ToAnsi();
}
template <class I>
TComPtr<I> Sub(IZelvo* driver, HRESULT (STDMETHODCALLTYPE IZelvo::*getter)(I**)) {
  TComPtr<I> object;
  OleCheck((driver->*getter)(object.Put()));
  if (!object) throw EOleSysError("The driver gave no object", E_POINTER);
  return object;
}
// Runs a member whose last parameter receives its result code, then
// CheckResult.
template <class F>
void Run(IZelvo* driver, F&& member) {
  LONG code = 0;
  OleCheck(member(&code));
  CheckResult(driver, code);
}
// Opens the port with the current device's settings.
void EnableDevice(IZelvo* driver);

// ---- windows -------------------------------------------------------------

// The design's 8-point font in the application's face (the design's own
// face is not on this platform).
QFont DesignFont();

QString MessageOf(const std::exception& error);
// The standard error box: the text, the title as caption, OK, stop icon.
void ShowErrorBox(QWidget* parent, const std::exception& error);
// Runs an event handler; what it raises goes to the error box.
template <class F>
void Guard(QWidget* parent, F&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowErrorBox(parent, error);
  }
}

// As Guard, with controls disabled while the handler runs and enabled
// again, also after a failure, before the error box shows it. A handler
// that holds the thread (it talks to the register) is busy: shown at once,
// and the input meanwhile dropped before the controls return.
template <class E, class F>
void GuardDisabled(QWidget* parent, E&& enable, F&& handler, bool holdsThread = false) {
  enable(false);
  std::optional<untBusy::TBusyState> busy;
  if (holdsThread) busy.emplace(parent->window());
  try {
    handler();
  } catch (const std::exception& error) {
    busy.reset();
    enable(true);
    ShowErrorBox(parent, error);
    return;
  }
  busy.reset();
  enable(true);
}

// The folder of the program file, where the file dialogs start.
QString ProgramDir();
// A file dialog of this program (the same on every desktop, so that it
// looks as designed and tests can drive it); defaultSuffix without the dot.
QFileDialog* NewFileDialog(QWidget* parent, bool save, const QString& defaultSuffix,
                           const QString& filter, bool confirmOverwrite);
// Runs the dialog modally; the file the user chose, or empty.
QString ExecuteDialog(QFileDialog* dialog);

// ---- files: failures raise Exception with the system's reason -----------

std::string LoadFromFile(const QString& fileName);
void SaveToFile(const QString& fileName, const std::string& bytes);
// Lines in the 8-bit code page, each ended by CR LF.
void SaveLines(const QString& fileName, const QStringList& lines);
// "Name : value" lines under the page name and 41 hyphens.
QStringList TextExport(const QString& title, const QStringList& lines);

// ---- dates ---------------------------------------------------------------

// The system's short date and long time formats.
QString DateText(DATE value);
QString TimeText(DATE value);
// The date, then a blank and the time when the time of day is not midnight.
QString DateTimeText(DATE value);
DATE ToOleDate(const QDateTime& value);

}  // namespace untTypes
