#pragma once
// The About box both deliverables show: a title, the version lines, the
// maker's logo and credits, in a font the user may set per user under
// HKEY_CURRENT_USER\Software\Kelvora. Compiled into each deliverable that
// shows it (zelvo_about_box in shared/CMakeLists.txt), with the logo LOGOBMP
// as that deliverable's own resource.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <QStringList>
#include <memory>

namespace Ui {
class TfmAbout;
}

namespace fmuAbout {

// The per-user font of the box and its colour.
struct TFontSettings {
  QFont Font;
  QColor Color;
};

// Reads "FontName", "FontSize", "FontColor", "FontCharset" and the four style
// flags, in that order, into settings (starting from its font); false as soon
// as one is missing or of another type, and then settings are not to be used.
// The key is created when it does not exist.
bool ReadFontSettings(TFontSettings& settings);

// A colour in the 0x00BBGGRR encoding, or a system colour code (0x80000000
// and an index), as the palette of this platform shows it.
QColor ColorFromCode(quint32 code);

class TfmAbout : public QDialog {
  Q_OBJECT

public:
  explicit TfmAbout(QWidget* parent = nullptr);
  ~TfmAbout() override;

  void SetTitle(const QString& title);
  void AddVersionLines(const QStringList& lines);

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void FormCreate();
  void FormShow();
  void FormPaint();
  void lblURLClick();
  void lblSupportMailClick();

  std::unique_ptr<Ui::TfmAbout> ui;
  QPixmap FLogo;
  QColor FFontColor;
};

// Shows the box modally over the window that is active now, with title and
// the version lines in order; returns when the user has closed it.
void ShowAboutBox(const QString& title, const QStringList& lines);

}  // namespace fmuAbout
