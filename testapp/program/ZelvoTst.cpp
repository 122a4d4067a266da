// zelvo-test: the service program. Takes Qt's own options and
//   --page NAME   open on the page of that name (as the list shows it)
#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstring>

#include "testapp/fmuMain.h"
#include "testapp/untTypes.h"

namespace {

// The page named by --page, or "" when none was given; false for bad use.
bool ParseArguments(const QStringList& arguments, QString& page) {
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--page") && i + 1 < arguments.size()) {
      page = arguments[++i];
    } else if (arguments[i].startsWith(QLatin1String("--page="))) {
      page = arguments[i].mid(7);
    } else {
      std::fprintf(stderr, "zelvo-test: unknown argument \"%s\"\nusage: zelvo-test [Qt options] [--page NAME]\n",
                   arguments[i].toLocal8Bit().constData());
      return false;
    }
  }
  return true;
}

int Run(QApplication& app) {
  QString pageName;
  if (!ParseArguments(QApplication::arguments(), pageName)) return 2;
  fmuMain::TfmMain main;
  if (!pageName.isEmpty()) {
    const int index = main.FindPage(pageName);
    if (index < 0) {
      std::fprintf(stderr, "zelvo-test: no page \"%s\"; the pages are:\n", pageName.toLocal8Bit().constData());
      for (int i = 0; i < main.Pages().Count(); ++i)
        std::fprintf(stderr, "  %s\n", main.Pages().Items(i).PageClass.GetPageName().toLocal8Bit().constData());
      return 2;
    }
    untTypes::Guard(&main, [&] { main.SelectPage(index); });
  }
  if (const QScreen* screen = main.screen()) main.move(screen->availableGeometry().center() - main.rect().center());
  main.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display Qt's platform plugin would abort the process.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "zelvo-test: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(untTypes::AppTitle);
  if (FAILED(CoInitialize(nullptr))) return 1;
  const int status = Run(app);
  CoUninitialize();
  return status;
}
