/*
 * Builds and runs a modal About dialog whose font and text colour may come from per-user registry
 * values. ShowAboutBox creates the dialog, hands it the title and version lines, centres it and
 * runs it. The constructor sets default fonts and colours first, then FormCreate loads the logo
 * and replaces those defaults if the stored settings can be read in full. Each show passes through
 * FormShow, which derives the title and link fonts from the font then in force, and each repaint
 * goes through FormPaint. The two link labels have no click signal of their own, so an event
 * filter turns mouse releases into clicks.
 */
#include "shared/fmuAbout.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <cstdint>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "ui_fmuAbout.h"

namespace fmuAbout {

namespace {

const char* const SettingsKey = "Software\\Kelvora";
const char* const WebAddress = "https://www.kelvora.example";
const char* const SupportAddress = "support@kelvora.example";

// The system colours of the window class library by index, as far as this
// platform's palette has them.
QColor SystemColor(quint32 index) {
  const QPalette palette = QApplication::palette();
  switch (index) {
    case 5: return palette.color(QPalette::Base);             // clWindow
    case 8: return palette.color(QPalette::WindowText);       // clWindowText
    case 9: return palette.color(QPalette::HighlightedText);  // clCaptionText
    case 13: return palette.color(QPalette::Highlight);       // clHighlight
    case 14: return palette.color(QPalette::HighlightedText); // clHighlightText
    case 15: return palette.color(QPalette::Button);          // clBtnFace
    case 16: return palette.color(QPalette::Dark);            // clBtnShadow
    case 17: return palette.color(QPalette::PlaceholderText); // clGrayText
    case 18: return palette.color(QPalette::ButtonText);      // clBtnText
    case 20: return palette.color(QPalette::Light);           // clBtnHighlight
    // An index without a counterpart falls back to the text colour, so a stored code still gives a
    // valid colour.
    default: return palette.color(QPalette::WindowText);
  }
}

}  // namespace

QColor ColorFromCode(quint32 code) {
  // The top bit marks a system colour and the low byte is its index: 0x8000000F gives 15, the
  // button colour.
  if (code & 0x80000000u) return SystemColor(code & 0xFFu);
  // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
  return QColor(int(code & 0xFF), int((code >> 8) & 0xFF), int((code >> 16) & 0xFF));
}

bool ReadFontSettings(TFontSettings& settings) {
  try {
    TRegistry reg;
    if (!reg.OpenKey(SettingsKey, true)) return false;
    if (!reg.ValueExists("FontName")) return false;
    settings.Font.setFamily(QString::fromStdString(AnsiToUtf8(reg.ReadString("FontName"))));
    if (!reg.ValueExists("FontSize")) return false;
    const std::int32_t size = reg.ReadInteger("FontSize");
    // A size of zero or less is no failure: the font keeps the size it came with, since Qt needs a
    // positive one.
    if (size > 0) settings.Font.setPointSize(size);
    if (!reg.ValueExists("FontColor")) return false;
    // The cast keeps the bits of a negative integer: -2147483640 becomes 0x80000008, the system
    // text colour.
    settings.Color = ColorFromCode(static_cast<quint32>(reg.ReadInteger("FontColor")));
    // Qt picks the glyphs by the text, not by a character set: the value is
    // only required to be there.
    if (!reg.ValueExists("FontCharset")) return false;
    // The result is dropped; the read matters because a value of another type raises here.
    reg.ReadInteger("FontCharset");
    // The loop below can only switch a style on, so whatever the incoming font carried is cleared
    // first.
    settings.Font.setBold(false);
    settings.Font.setItalic(false);
    settings.Font.setUnderline(false);
    settings.Font.setStrikeOut(false);
    const struct {
      const char* Name;
      void (QFont::*Set)(bool);
    } styles[] = {{"FontfsBold", &QFont::setBold},
                  {"FontfsItalic", &QFont::setItalic},
                  {"FontfsUnderline", &QFont::setUnderline},
                  {"FontfsStrikeOut", &QFont::setStrikeOut}};
    for (const auto& style : styles) {
      if (!reg.ValueExists(style.Name)) return false;
      if (reg.ReadInteger(style.Name) != 0) (settings.Font.*style.Set)(true);
    }
    return true;
  } catch (const Exception&) {
    // A value of another type than the table's: the settings are not used.
    return false;
  }
}

TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::CustomizeWindowHint),
      ui(std::make_unique<Ui::TfmAbout>()) {
  ui->setupUi(this);
  setFixedSize(342, 232);
  // The design font stands in for MS Sans Serif 8, which Linux does not have.
  QFont designFont = QApplication::font();
  designFont.setPointSize(8);
  setFont(designFont);
  QFont firmFont = designFont;
  firmFont.setBold(true);
  ui->lblFirmName->setFont(firmFont);
  // Set before FormCreate, which uses it as the starting colour for the settings.
  FFontColor = palette().color(QPalette::WindowText);
  QPalette listPalette = ui->lbVersion->palette();
  listPalette.setColor(QPalette::Base, Qt::white);
  ui->lbVersion->setPalette(listPalette);
  ui->btnOK->setAutoDefault(true);
  connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
  ui->lblURL->installEventFilter(this);
  ui->lblSupportMail->installEventFilter(this);
  FormCreate();
}

TfmAbout::~TfmAbout() = default;

void TfmAbout::SetTitle(const QString& title) { ui->NameLabel->setText(title); }

void TfmAbout::AddVersionLines(const QStringList& lines) { ui->lbVersion->addItems(lines); }

void TfmAbout::FormCreate() {
  FLogo = QPixmap(":/LOGOBMP");
  // Leaves through the constructor, so no box exists without its logo, whatever the settings hold.
  if (FLogo.isNull()) throw std::runtime_error("LOGOBMP: the logo resource is missing");
  // The reads go into a local copy, so a failure halfway leaves the dialog's own font and colour
  // untouched.
  TFontSettings settings{font(), FFontColor};
  if (!ReadFontSettings(settings)) return;
  setFont(settings.Font);
  FFontColor = settings.Color;
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, FFontColor);
  setPalette(pal);
  // The bold font given to this label in the constructor was built from the default one, so it is
  // rebuilt from the stored font.
  QFont firmFont = settings.Font;
  firmFont.setBold(true);
  ui->lblFirmName->setFont(firmFont);
}

void TfmAbout::FormShow() {
  QFont nameFont = font();
  nameFont.setBold(true);
  // Starts from the dialog's font, not the label's, so showing the box again does not enlarge it
  // further: 8 points give 12 every time.
  nameFont.setPointSize(nameFont.pointSize() + 4);
  ui->NameLabel->setFont(nameFont);
  QPalette namePalette = ui->NameLabel->palette();
  namePalette.setColor(QPalette::WindowText, QColor(0, 0, 128));
  ui->NameLabel->setPalette(namePalette);

  QFont linkFont = font();
  linkFont.setUnderline(true);
  QPalette linkPalette = ui->lblURL->palette();
  linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  for (QLabel* link : {ui->lblURL, ui->lblSupportMail}) {
    link->setFont(linkFont);
    link->setPalette(linkPalette);
  }
}

void TfmAbout::FormPaint() {
  QPainter canvas(this);
  // A QRect made from two points includes both corners, so this panel is 76 by 183 pixels.
  canvas.fillRect(QRect(QPoint(5, 7), QPoint(80, 189)), Qt::white);
  canvas.setPen(QColor(128, 128, 128));
  canvas.drawLine(5, 7, 81, 7);
  canvas.drawLine(5, 7, 5, 190);
  canvas.setPen(Qt::black);
  canvas.drawLine(88, 26, width(), 26);
  canvas.drawLine(88, 28, width(), 28);
  canvas.drawLine(0, 196, width(), 196);
  // Drawn last, to lie on top of the white panel.
  canvas.drawPixmap(10, 15, FLogo);
}

void TfmAbout::lblURLClick() { QDesktopServices::openUrl(QUrl(WebAddress)); }

void TfmAbout::lblSupportMailClick() {
  QDesktopServices::openUrl(QUrl(QString("mailto:") + SupportAddress));
}

void TfmAbout::paintEvent(QPaintEvent*) { FormPaint(); }

void TfmAbout::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested first, because the cast is valid only for a mouse event.
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == ui->lblURL) {
      lblURLClick();
      return true;
    }
    if (watched == ui->lblSupportMail) {
      lblSupportMailClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void ShowAboutBox(const QString& title, const QStringList& lines) {
  // Owned by the window active now, so that it stays above the one that asked.
  TfmAbout box(QApplication::activeWindow());
  box.SetTitle(title);
  box.AddVersionLines(lines);
  // The screen's origin is added because it need not be 0,0 with several screens. On a 1920 by
  // 1080 screen at the origin, the 342 by 232 box goes to 789, 424.
  if (QScreen* screen = box.screen()) {
    const QRect area = screen->geometry();
    box.move(area.x() + (area.width() - box.width()) / 2,
             area.y() + (area.height() - box.height()) / 2);
  }
  box.exec();
}

}  // namespace fmuAbout
