// zelvo-test: the service program. Takes Qt's own options and
//   --page NAME   open on the page of that name (as the list shows it)
// Built for scripts/screenshots.sh, it also acts out the steps in ZELVO_SHOOT.
#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#include "testapp/fmuMain.h"
#include "testapp/untTypes.h"
#ifdef ZELVO_SCREENSHOTS
#include "tools/shoot/untShoot.h"
#endif

namespace {

const char* const Usage = "usage: zelvo-test [Qt options] [--page NAME]\n";

// The page to open on: 0 unless --page names another; -1 for bad use.
int FirstPage(const QStringList& arguments) {
  const std::unique_ptr<untPages::TPageList> pages = fmuMain::CreatePageList();
  int first = 0;
  for (int i = 1; i < arguments.size(); ++i) {
    QString name;
    if (arguments[i] == QLatin1String("--page") && i + 1 < arguments.size())
      name = arguments[++i];
    else if (arguments[i].startsWith(QLatin1String("--page=")))
      name = arguments[i].mid(7);
    else {
      std::fprintf(stderr, "zelvo-test: unknown argument \"%s\"\n%s", arguments[i].toLocal8Bit().constData(), Usage);
      return -1;
    }
    first = untPages::FindPage(*pages, name);
    if (first < 0) {
      std::fprintf(stderr, "zelvo-test: no page \"%s\"; the pages are:\n", name.toLocal8Bit().constData());
      for (int p = 0; p < pages->Count(); ++p)
        std::fprintf(stderr, "  %s\n", pages->Items(p).PageClass.GetPageName().toLocal8Bit().constData());
      return -1;
    }
  }
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display Qt's platform plugin would abort the process.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "zelvo-test: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
    return 2;
  }
  QApplication app(argc, argv);  // takes Qt's options out of the arguments
  QApplication::setApplicationName(untTypes::AppTitle);
  const int firstPage = FirstPage(QApplication::arguments());
  if (firstPage < 0) return 2;
  if (FAILED(CoInitialize(nullptr))) return 1;
  int status = 0;
  {
    fmuMain::TfmMain main(nullptr, firstPage);
    if (const QScreen* screen = main.screen())
      main.move(screen->availableGeometry().center() - main.rect().center());
    main.show();
#ifdef ZELVO_SCREENSHOTS
    untShoot::RunFromEnvironment();
#endif
    status = QApplication::exec();
  }
  CoUninitialize();
  return status;
}
