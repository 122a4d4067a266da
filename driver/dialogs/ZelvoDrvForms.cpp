#include "driver/dialogs/ZelvoDrvForms.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/dialogs/fmuPage.h"
#include "driver/dialogs/fmuPropFrame.h"
#include "platform/CodePage.h"
#include "shared/fmuAbout.h"

namespace {

[[noreturn]] void Fail(const char* utf8Message) {
  throw EOleSysError(Utf8ToAnsi(utf8Message), E_FAIL);
}

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// Whether a local X server answers on DISPLAY (":N", ":N.S", "unix:N");
// a remote one is left to Qt.
bool XServerReachable(const std::string& display) {
  std::string number = display;
  if (number.rfind("unix:", 0) == 0) number = number.substr(4);
  if (number.empty() || number[0] != ':') return true;
  number = number.substr(1, number.find('.') == std::string::npos ? std::string::npos
                                                                   : number.find('.') - 1);
  const std::string path = "/tmp/.X11-unix/X" + number;
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // Also the abstract name the X server listens on.
  bool reachable = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (!reachable) {
    sockaddr_un abstract{};
    abstract.sun_family = AF_UNIX;
    std::strncpy(abstract.sun_path + 1, path.c_str(), sizeof(abstract.sun_path) - 2);
    reachable = connect(s, reinterpret_cast<sockaddr*>(&abstract),
                        socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
  }
  close(s);
  return reachable;
}

bool WaylandReachable(const std::string& display) {
  if (display.empty()) return false;
  const std::filesystem::path path =
      display[0] == '/' ? std::filesystem::path(display)
                        : std::filesystem::path(Env("XDG_RUNTIME_DIR")) / display;
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// Qt's platform plugin ends the whole process when it finds no display:
// the display is checked first, and its absence is the call's failure.
void CheckDisplay() {
  if (!Env("QT_QPA_PLATFORM").empty()) return;
  const std::string x = Env("DISPLAY");
  const std::string wayland = Env("WAYLAND_DISPLAY");
  if (x.empty() && wayland.empty())
    Fail("Нет дисплея для окон драйвера: не заданы DISPLAY, WAYLAND_DISPLAY и QT_QPA_PLATFORM");
  if (WaylandReachable(wayland)) return;
  if (x.empty() || !XServerReachable(x))
    throw EOleSysError(
        Format(Utf8ToAnsi("Нет дисплея для окон драйвера: дисплей %s не отвечает").c_str(),
               (x.empty() ? wayland : x).c_str()),
        E_FAIL);
}

// The host's application when it has one; otherwise one made on this
// thread and kept for the process.
void RequireApplication() {
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    if (!qobject_cast<QApplication*>(existing))
      Fail("Приложение Qt этой программы не поддерживает окна (QCoreApplication)");
    if (existing->thread() != QThread::currentThread())
      Fail("Окна драйвера открываются только в потоке приложения Qt этой программы");
    return;
  }
  CheckDisplay();
  static int argc = 1;
  static char name[] = "ZelvoDrv";
  static char* argv[] = {name, nullptr};
  // Kept: windows may be opened again at any later call of the host.
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

template <class F>
HRESULT Guard(F&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (...) {
    return HandleSafeCallException(std::current_exception(), GUID_NULL, "ZelvoDrvForms");
  }
}

HRESULT ShowPropertyFrame(IUnknown* object, ULONG pageCount, const CLSID* pages, LCID locale,
                          int x, int y) {
  return Guard([&] {
    RequireApplication();
    fmuPropFrame::ShowPropertyFrame(object, pageCount, pages, locale, QPoint(x, y));
  });
}

HRESULT CreatePropertyPage(REFIID iid, void** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  return Guard([&] {
    RequireApplication();
    const TComPtr<untPropPage::TPropertyPageObject> object =
        MakeComObject<untPropPage::TPropertyPageObject>(
            [] { return std::make_unique<fmuPage::TfmPropPage>(); });
    OleCheck(object->QueryInterface(iid, page));
  });
}

HRESULT ShowAboutBox(const char* title, const char* const* lines, int lineCount) {
  return Guard([&] {
    RequireApplication();
    QStringList versions;
    for (int i = 0; i < lineCount; ++i)
      versions << QString::fromStdString(AnsiToUtf8(lines[i] ? lines[i] : ""));
    fmuAbout::ShowAboutBox(QString::fromStdString(AnsiToUtf8(title ? title : "")), versions);
  });
}

const TZelvoFormsEntries Entries = {sizeof(TZelvoFormsEntries), ShowPropertyFrame,
                                    CreatePropertyPage, ShowAboutBox};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TZelvoFormsEntries* ZelvoFormsEntries() {
  return &Entries;
}
