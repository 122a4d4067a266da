/*
 * Gives the pages their common helpers: driver result codes and file failures become exceptions,
 * ECR modes get names, and text and dates are converted between Qt's types and those of the driver
 * and the files. Texts raised here are in the 8-bit code page, and MessageOf turns them back into
 * UTF-8 for display. A text export goes from TextExport through SaveLines to SaveToFile, which
 * does the writing.
 */
#include "testapp/untTypes.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "driver/commands/untError.h"
#include "driver/link/CUCommAccess.h"
#include "platform/CodePage.h"
#include "shared/untUserText.h"

namespace untTypes {

const QString AppTitle = QStringLiteral("Тест ККМ");

ECustomError::ECustomError(LONG resultCode, const std::string& message)
    : Exception(message), ResultCode(resultCode) {}

void RaiseError(const QString& text) { throw Exception(Utf8ToAnsi(text.toStdString())); }

void CheckResult(IZelvo* driver, LONG resultCode) {
  if (resultCode == 0) return;
  TBStr description;
  OleCheck(driver->get_ResultDescription(description.Put()));
  // A port the user may not open: how to get access, after the driver's text.
  LONG port = 0;
  // When the port number cannot be read, the driver's plain text is raised below instead.
  if (resultCode == untError::errPortUnavailable && SUCCEEDED(driver->get_PortNumber(&port)))
    throw ECustomError(resultCode, CUCommAccess::WithPortAccessHint(description.ToAnsi(), port));
  throw ECustomError(resultCode, description.ToAnsi());
}

QString GetModeName(int ecrType, int mode) {
  if (ecrType < 1 || ecrType > 3) return QStringLiteral("неизвестный тип ККМ");
  // Modes 0 to 7 of the three ECR types.
  static const std::array<std::array<const char*, 8>, 3> names = {{
      {"режим налогового инспектора", "режим программирования", "технологический режим",
       "режим индикации и ввода времени", "режим регистрации", "режим отчетов ЭКЛЗ",
       "режим отчетов без гашения", "режим отчетов с гашением"},
      {"режим программирования", "режим налогового инспектора", "режим отчетов ЭКЛЗ",
       "технологический режим", "режим индикации и ввода времени", "режим регистрации",
       "режим отчетов без гашения", "режим отчетов с гашением"},
      {"технологический режим", "режим регистрации", "режим отчетов без гашения",
       "режим отчетов с гашением", "режим программирования", "режим налогового инспектора",
       "режим отчетов ЭКЛЗ", "режим индикации и ввода времени"},
  }};
  // Types count from 1 and the table from 0: type 2 with mode 4 reads names[1][4], "режим
  // индикации и ввода времени".
  if (mode >= 0 && mode < 8) return QString::fromUtf8(names[std::size_t(ecrType - 1)][std::size_t(mode)]);
  // Mode 255 lies outside the table and has a name for type 3 only.
  if (mode == 255 && ecrType == 3) return QStringLiteral("выбор режима");
  return QStringLiteral("неизвестный режим");
}

void EnableDevice(IZelvo* driver) { OleCheck(driver->put_DeviceEnabled(VARIANT_TRUE)); }

QFont DesignFont() {
  QFont font = QApplication::font();
  font.setPointSize(8);
  return font;
}

QString MessageOf(const std::exception& error) {
  return QString::fromStdString(AnsiToUtf8(untUserText::MessageOf(error)));
}

void ShowErrorBox(QWidget* parent, const std::exception& error) {
  QMessageBox box(QMessageBox::Critical, AppTitle, MessageOf(error), QMessageBox::Ok, parent);
  // exec returns only when the user has closed the box, so the box can live on the stack.
  box.exec();
}

QString ProgramDir() { return QApplication::applicationDirPath(); }

QFileDialog* NewFileDialog(QWidget* parent, bool save, const QString& defaultSuffix, const QString& filter,
                           bool confirmOverwrite) {
  // The parent deletes the dialog along with its other children; without a parent that is left to
  // the caller.
  auto* dialog = new QFileDialog(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // Qt's option is worded as a negative, hence the inverted flag.
  dialog->setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // AnyFile accepts a name that does not exist yet, which saving needs; ExistingFile refuses one.
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setDefaultSuffix(defaultSuffix);
  dialog->setNameFilter(filter);
  dialog->setDirectory(ProgramDir());
  return dialog;
}

QString ExecuteDialog(QFileDialog* dialog) {
  // A cancelled dialog gives an empty string, so callers must test for it before they use the
  // name.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().first();
}

namespace {

// The standard streams take the name as bytes, so it is put into the encoding Qt uses for file
// names.
std::string NativeName(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

// what: UTF-8 with a %s for the file name.
[[noreturn]] void RaiseFileError(const char* what, const QString& fileName) {
  // Saved first, because the conversions and allocations below may change errno.
  const int error = errno;
  // Only the program's own text is converted from UTF-8; the system's reason is appended as
  // SystemErrorText returns it.
  throw Exception(Utf8ToAnsi(Format(what, fileName.toStdString().c_str()) + ". ") + untError::SystemErrorText(error));
}

}  // namespace

std::string LoadFromFile(const QString& fileName) {
  std::ifstream in(NativeName(fileName), std::ios::binary);
  if (!in) RaiseFileError("Невозможно открыть файл \"%s\"", fileName);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) RaiseFileError("Ошибка чтения файла \"%s\"", fileName);
  return bytes;
}

void SaveToFile(const QString& fileName, const std::string& bytes) {
  std::ofstream out(NativeName(fileName), std::ios::binary | std::ios::trunc);
  if (!out) RaiseFileError("Невозможно создать файл \"%s\"", fileName);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the stream's buffer, so a write that fails only now, as on a full disk, is
  // still caught by the check below.
  out.close();
  if (!out) RaiseFileError("Ошибка записи в файл \"%s\"", fileName);
}

void SaveLines(const QString& fileName, const QStringList& lines) {
  std::string text;
  // An empty list still creates the file, with no bytes in it.
  for (const QString& line : lines) text += Utf8ToAnsi(line.toStdString()) + "\r\n";
  SaveToFile(fileName, text);
}

QStringList TextExport(const QString& title, const QStringList& lines) {
  return QStringList{title, QString(41, u'-')} + lines;
}

namespace {

QDateTime FromOleDate(DATE value) {
  WORD year, month, day, hour, minute, second, ms;
  // A DATE counts days from 30 December 1899 with the time of day as the fraction: 2.25 is 1
  // January 1900, 06:00.
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

// The long time format names a time zone as well; a time of the ECR has none.
QString LongTimeFormat() {
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  // Removing the letter can leave a blank at the end, which trimmed drops: "HH:mm:ss t" becomes
  // "HH:mm:ss".
  format.remove(QLatin1Char('t'));
  return format.trimmed();
}

}  // namespace

QString DateText(DATE value) { return QLocale().toString(FromOleDate(value).date(), QLocale::ShortFormat); }

QString TimeText(DATE value) { return QLocale().toString(FromOleDate(value).time(), LongTimeFormat()); }

QString DateTimeText(DATE value) {
  const QDateTime moment = FromOleDate(value);
  // The comparison goes down to the millisecond, so one second past midnight already shows the
  // time.
  if (moment.time() == QTime(0, 0)) return DateText(value);
  return DateText(value) + QLatin1Char(' ') + TimeText(value);
}

DATE ToOleDate(const QDateTime& value) {
  const QDate date = value.date();
  const QTime time = value.time();
  // The fields go over as value shows them, milliseconds included, with no conversion between time
  // zones.
  return EncodeDateTime(WORD(date.year()), WORD(date.month()), WORD(date.day()), WORD(time.hour()),
                        WORD(time.minute()), WORD(time.second()), WORD(time.msec()));
}

}  // namespace untTypes
