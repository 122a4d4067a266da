/*
 * Builds the About box over a temporary registry store and checks its layout, texts, fonts,
 * colours, painting and closing. The font settings are eight values under one key, and the tests
 * write them before they create the box. A complete set restyles the form and its labels, while a
 * partial or wrongly typed one leaves the design fonts in place. The last test drives the modal
 * ShowAboutBox from a queued timer.
 */
#include "shared/fmuAbout.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/support/EmulatorLine.h"

namespace {

using fmuAbout::TfmAbout;

// A registry store of its own for each test.
class AboutTest : public ::testing::Test {
protected:
  // Opens the key afresh and creates it if needed, so the calls work in any order. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void Write(const char* name, std::int32_t value) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", true));
    reg.WriteInteger(name, value);
  }
  void WriteName(const char* name) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", true));
    reg.WriteString("FontName", name);
  }
  // All eight values: DejaVu Serif 14, dark green, the given styles.
  void WriteComplete(bool bold, bool italic, bool underline, bool strikeOut) {
    WriteName("DejaVu Serif");
    Write("FontSize", 14);
    // The low byte is red, so 0x00008000 is green 0x80, the QColor(0, 128, 0) expected further
    // down.
    Write("FontColor", 0x00008000);
    Write("FontCharset", 204);
    Write("FontfsBold", bold);
    Write("FontfsItalic", italic);
    Write("FontfsUnderline", underline);
    Write("FontfsStrikeOut", strikeOut);
  }
  template <class T>
  static T* Child(const QWidget& form, const char* name) {
    // Finds the control by its Qt object name at any depth. A missing control or one of another
    // class gives null and a recorded failure, but the test goes on, so callers that use the
    // pointer directly depend on the name being right.
    T* child = form.findChild<T*>(name);
    EXPECT_NE(nullptr, child) << name;
    return child;
  }

  // As a fixture member it is set up before the test body first touches the registry, and it
  // outlasts the boxes created there.
  EmulatorLine::TTempEnvironment FStore;
};

TEST_F(AboutTest, ControlsTextsAndPlacesAreTheDesign) {
  TfmAbout box;
  EXPECT_EQ("О программе", box.windowTitle());
  EXPECT_EQ(QSize(342, 232), box.size());
  // A null Text means that only the label's place is checked, not its caption.
  const struct {
    const char* Name;
    QRect Place;
    const char* Text;
  } controls[] = {
      {"NameLabel", {88, 4, 249, 25}, nullptr},
      {"lblFirmName", {93, 37, 225, 13}, nullptr},
      {"lblAddress", {92, 50, 215, 26}, nullptr},
      {"lblWebSite", {88, 146, 97, 13}, "Наш Web-сайт:"},
      {"lblURL", {192, 146, 145, 13}, nullptr},
      {"lblSupport", {88, 162, 97, 13}, "Тех. поддержка:"},
      {"lblSupportMail", {192, 162, 145, 13}, nullptr},
  };
  for (const auto& c : controls) {
    QLabel* label = Child<QLabel>(box, c.Name);
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(c.Place, label->geometry()) << c.Name;
    if (c.Text) {
      EXPECT_EQ(QString(c.Text), label->text()) << c.Name;
    }
  }
  EXPECT_EQ(QRect(88, 34, 249, 57), Child<QWidget>(box, "bvlInfo")->geometry());
  QListWidget* versions = Child<QListWidget>(box, "lbVersion");
  EXPECT_EQ(QRect(88, 96, 249, 45), versions->geometry());
  EXPECT_EQ(Qt::NoFocus, versions->focusPolicy());
  QPushButton* ok = Child<QPushButton>(box, "btnOK");
  EXPECT_EQ(QRect(128, 202, 89, 25), ok->geometry());
  EXPECT_EQ("OK", ok->text());
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(Qt::PointingHandCursor, Child<QLabel>(box, "lblURL")->cursor().shape());
}

TEST_F(AboutTest, TitleAndVersionLinesAsGiven) {
  TfmAbout box;
  box.SetTitle("Драйвер ZELVO ZR-88F");
  box.AddVersionLines({"Версия программы: 1.0.0.68", "Версия драйвера: 1.0.0.1"});
  EXPECT_EQ("Драйвер ZELVO ZR-88F", Child<QLabel>(box, "NameLabel")->text());
  QListWidget* versions = Child<QListWidget>(box, "lbVersion");
  // Stops here on a wrong count, because item() returns null past the end and the lines below
  // dereference it.
  ASSERT_EQ(2, versions->count());
  EXPECT_EQ("Версия программы: 1.0.0.68", versions->item(0)->text());
  EXPECT_EQ("Версия драйвера: 1.0.0.1", versions->item(1)->text());
}

TEST_F(AboutTest, PartialFontSettingsLeaveTheDesignFonts) {
  // Only two of the eight values are written. Neither may take effect: the size stays 8 rather
  // than 14, and the family does not change.
  WriteName("DejaVu Serif");
  Write("FontSize", 14);
  TfmAbout box;
  box.show();
  EXPECT_EQ(8, box.font().pointSize());
  EXPECT_NE("DejaVu Serif", box.font().family());
  EXPECT_TRUE(Child<QLabel>(box, "lblFirmName")->font().bold());
  EXPECT_EQ(12, Child<QLabel>(box, "NameLabel")->font().pointSize());
}

TEST_F(AboutTest, MissingKeyIsCreatedAndTheDesignFontsStay) {
  TfmAbout box;
  EXPECT_EQ(8, box.font().pointSize());
  TRegistry reg;
  // Nothing was written beforehand, so the key can only come from constructing the box.
  EXPECT_TRUE(reg.KeyExists("Software\\Kelvora"));
}

TEST_F(AboutTest, CompleteFontSettingsWithoutStyles) {
  WriteComplete(false, false, false, false);
  TfmAbout box;
  box.show();
  const QFont form = box.font();
  EXPECT_EQ("DejaVu Serif", form.family());
  EXPECT_EQ(14, form.pointSize());
  EXPECT_FALSE(form.bold() || form.italic() || form.underline() || form.strikeOut());
  EXPECT_EQ(QColor(0, 128, 0), box.palette().color(QPalette::WindowText));

  const QFont firm = Child<QLabel>(box, "lblFirmName")->font();
  EXPECT_EQ("DejaVu Serif", firm.family());
  // The firm name stays bold although FontfsBold was written as 0: it takes the family from the
  // settings but keeps its own weight.
  EXPECT_TRUE(firm.bold());

  QLabel* title = Child<QLabel>(box, "NameLabel");
  EXPECT_EQ("DejaVu Serif", title->font().family());
  EXPECT_TRUE(title->font().bold());
  // The title stays 4 points above the form: 14 + 4 = 18 here, and 8 + 4 = 12 in the design fonts.
  EXPECT_EQ(18, title->font().pointSize());
  // The title and the links below keep their own colours instead of the green from the settings.
  EXPECT_EQ(QColor(0, 0, 128), title->palette().color(QPalette::WindowText));

  for (const char* link : {"lblURL", "lblSupportMail"}) {
    QLabel* label = Child<QLabel>(box, link);
    EXPECT_TRUE(label->font().underline()) << link;
    EXPECT_EQ(14, label->font().pointSize()) << link;
    EXPECT_EQ(QColor(0, 0, 255), label->palette().color(QPalette::WindowText)) << link;
  }
}

TEST_F(AboutTest, EachStyleFlagAddsItsStyle) {
  const struct {
    bool Bold, Italic, Underline, StrikeOut;
  } cases[] = {{true, false, false, false},
               {false, true, false, false},
               {false, false, true, false},
               {false, false, false, true},
               {true, true, true, true}};
  for (const auto& c : cases) {
    // Rewrites all eight values in each round, so no style carries over from the case before.
    WriteComplete(c.Bold, c.Italic, c.Underline, c.StrikeOut);
    fmuAbout::TFontSettings settings{QFont("DejaVu Sans", 8), Qt::black};
    settings.Font.setBold(true);  // cleared before the flags apply
    ASSERT_TRUE(fmuAbout::ReadFontSettings(settings));
    // From the second case on Bold can be false, and there the bold set above would show if it
    // were not cleared.
    EXPECT_EQ(c.Bold, settings.Font.bold());
    EXPECT_EQ(c.Italic, settings.Font.italic());
    EXPECT_EQ(c.Underline, settings.Font.underline());
    EXPECT_EQ(c.StrikeOut, settings.Font.strikeOut());
  }
}

TEST_F(AboutTest, SettingOfAnotherTypeIsNotUsed) {
  WriteComplete(false, false, false, false);
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", true));
    // Replaces the integer 14 with a string under the same name. The other seven values are still
    // good, yet the form keeps its size of 8.
    reg.WriteString("FontSize", "big");
  }
  TfmAbout box;
  EXPECT_EQ(8, box.font().pointSize());
}

TEST_F(AboutTest, ColourCodes) {
  // Red is in the low byte: 0x00332211 splits into red 0x11, green 0x22 and blue 0x33.
  EXPECT_EQ(QColor(0x11, 0x22, 0x33), fmuAbout::ColorFromCode(0x00332211));
  // A code with the high bit set names a system colour by index instead of holding RGB bytes; this
  // one maps to the palette's window text.
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText),
            fmuAbout::ColorFromCode(0x80000008));
}

TEST_F(AboutTest, PaintingUnderTheControls) {
  TfmAbout box;
  box.show();
  const QImage image = box.grab().toImage();
  const QPixmap logo(":/LOGOBMP");
  // A resource that failed to load has size 0 by 0, and the pixel comparisons below would then
  // mean nothing.
  ASSERT_EQ(QSize(69, 61), logo.size());
  EXPECT_EQ(QColor(Qt::white), image.pixelColor(7, 195 - 10));        // white column
  EXPECT_EQ(QColor(128, 128, 128), image.pixelColor(40, 7));          // grey top edge
  EXPECT_EQ(QColor(128, 128, 128), image.pixelColor(5, 100));         // grey left edge
  // Two black lines with a gap between them at y = 27. The column x = 340 lies right of the title
  // label, which ends at 336, so the form's own painting is visible there.
  for (int y : {26, 28}) EXPECT_EQ(QColor(Qt::black), image.pixelColor(340, y)) << y;
  EXPECT_EQ(QColor(Qt::black), image.pixelColor(20, 196));
  EXPECT_NE(QColor(Qt::black), image.pixelColor(340, 27));
  const QImage logoImage = logo.toImage();
  // The logo is drawn unscaled at (10, 15). Its last pixel (68, 60) lands on (78, 75), still left
  // of the controls that start at x = 88.
  for (QPoint p : {QPoint(0, 0), QPoint(20, 28), QPoint(68, 60), QPoint(34, 10)})
    EXPECT_EQ(logoImage.pixelColor(p), image.pixelColor(p + QPoint(10, 15))) << p.x() << "," << p.y();
}

TEST_F(AboutTest, LogoHasAtMostSixteenColours) {
  const QImage logo = QPixmap(":/LOGOBMP").toImage();
  QSet<QRgb> colours;
  for (int y = 0; y < logo.height(); ++y)
    for (int x = 0; x < logo.width(); ++x) colours.insert(logo.pixel(x, y));
  EXPECT_LE(colours.size(), 16);
}

TEST_F(AboutTest, OkAndEscapeClose) {
  for (bool escape : {false, true}) {
    QWidget host;
    host.show();
    // ShowAboutBox is given no parent, yet the box must end up owned by this window, so it is made
    // the active one first.
    QApplication::setActiveWindow(&host);
    bool sawBox = false;
    // ShowAboutBox blocks until the box closes, so the closing action is queued beforehand and
    // runs once the modal event loop has started.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<TfmAbout*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, box);
      sawBox = true;
      EXPECT_EQ(&host, box->parentWidget());
      if (escape)
        QTest::keyClick(box, Qt::Key_Escape);
      else
        QTest::mouseClick(box->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    fmuAbout::ShowAboutBox("Тест ККМ", {"Версия программы: 1.0.0.1"});
    // Without this flag the test would also pass if the timer had not found a box, since the
    // checks inside the lambda would not have run to the end.
    EXPECT_TRUE(sawBox);
  }
}

}  // namespace
