#include "testapp/fmuDate.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <algorithm>

#include "ui_fmuDate.h"

namespace fmuDate {

using namespace ZelvoDrv_TLB;

namespace {

// The index of the section of text (a run of letters or digits) that holds
// the character at position or ends just before it.
int SectionIndexAt(const QString& text, int position) {
  int index = -1;
  for (int i = 0; i < text.size(); ++i) {
    if (!text[i].isLetterOrNumber()) continue;
    if (i == 0 || !text[i - 1].isLetterOrNumber()) ++index;
    if (i + 1 >= position) return std::max(index, 0);
  }
  return std::max(index, 0);
}

// The register is sent the seconds too: the picker shows them.
QString WithSeconds(QString format) {
  if (!format.contains(QLatin1Char('s'))) format.replace(QRegularExpression(QStringLiteral("(m+)")), QStringLiteral("\\1:ss"));
  return format;
}

}  // namespace

TfmDate::TfmDate(QWidget* owner, untPages::TDriver& driver) : TPage(owner, driver), ui(std::make_unique<Ui::TfmDate>()) {
  ui->setupUi(this);
  connect(ui->btnSetDate, &QPushButton::clicked, this, [this] { btnSetDateClick(); });
  connect(ui->btnSetTime, &QPushButton::clicked, this, [this] { btnSetTimeClick(); });
  connect(ui->btnSetDateTime, &QPushButton::clicked, this, [this] { btnSetDateTimeClick(); });
  connect(ui->btnInitTables, &QPushButton::clicked, this, [this] { btnInitTablesClick(); });
}

TfmDate::~TfmDate() = default;

void TfmDate::InitPage() {
  const QDateTime now = QDateTime::currentDateTime();
  ui->dtpDate->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  // The register keeps the year in two digits of this century: another
  // year is refused as it is typed.
  ui->dtpDate->setDateRange(QDate(2000, 1, 1), QDate(2099, 12, 31));
  ui->dtpDate->setDate(now.date());
  ui->dtpTime->setDisplayFormat(WithSeconds(QLocale().timeFormat(QLocale::ShortFormat)));
  ui->dtpTime->setTime(now.time());
  for (QDateTimeEdit* picker : {static_cast<QDateTimeEdit*>(ui->dtpDate), static_cast<QDateTimeEdit*>(ui->dtpTime)})
    if (auto* text = picker->findChild<QLineEdit*>()) text->installEventFilter(this);
}

// A click on a picker's text selects the whole section under it, as on the
// pickers of the desktop, so that what is typed next replaces that section:
// the text cursor alone would put a click at the end of a section into the
// next one.
bool TfmDate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* text = qobject_cast<QLineEdit*>(watched);
    auto* picker = text ? qobject_cast<QDateTimeEdit*>(text->parentWidget()) : nullptr;
    if (picker && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      const int position = text->cursorPositionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      const int index = SectionIndexAt(text->text(), position);
      if (index < picker->sectionCount()) {
        picker->setCurrentSectionIndex(index);
        picker->setSelectedSection(picker->currentSection());
      }
    }
  }
  return TPage::eventFilter(watched, event);
}

void TfmDate::EnableButtons(bool enabled) {
  for (QPushButton* button : {ui->btnSetDate, ui->btnSetTime, ui->btnSetDateTime, ui->btnInitTables})
    button->setEnabled(enabled);
}

template <class F>
void TfmDate::Execute(F&& command) {
  untTypes::GuardDisabled(this, [this](bool enabled) { EnableButtons(enabled); }, [&] {
    const TComPtr<IZelvo> driver = GetDriver();
    untTypes::EnableDevice(driver.Get());
    command(driver.Get());
  }, true);
}

void TfmDate::btnSetDateClick() {
  // The date with the time of day midnight.
  const DATE date = untTypes::ToOleDate(QDateTime(ui->dtpDate->date(), QTime(0, 0)));
  Execute([date](IZelvo* d) { untTypes::Run(d, [&](LONG* code) { return d->SetDate(date, code); }); });
}

void TfmDate::btnSetTimeClick() {
  // The time of day on the automation date's day zero.
  const QTime time = ui->dtpTime->time();
  const DATE value = EncodeTime(WORD(time.hour()), WORD(time.minute()), WORD(time.second()), 0);
  Execute([value](IZelvo* d) { untTypes::Run(d, [&](LONG* code) { return d->SetTime(value, code); }); });
}

void TfmDate::btnSetDateTimeClick() {
  Execute([](IZelvo* d) {
    const DATE today = untTypes::ToOleDate(QDateTime(QDate::currentDate(), QTime(0, 0)));
    untTypes::Run(d, [&](LONG* code) { return d->SetDate(today, code); });
    // The time read when the date is written, not before.
    const QTime now = QTime::currentTime();
    const DATE time = EncodeTime(WORD(now.hour()), WORD(now.minute()), WORD(now.second()), WORD(now.msec()));
    untTypes::Run(d, [&](LONG* code) { return d->SetTime(time, code); });
  });
}

void TfmDate::btnInitTablesClick() {
  Execute([](IZelvo* d) { untTypes::Run(d, [&](LONG* code) { return d->InitTables(code); }); });
}

}  // namespace fmuDate
