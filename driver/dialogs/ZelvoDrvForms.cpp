/*
 * Serves the driver's windows to its caller through a static table of C functions. Each entry runs
 * its work inside Guard, which turns an exception into an HRESULT, and first calls
 * RequireApplication, so that a QApplication usable on the calling thread exists before a widget
 * is made. When the process has no Qt application yet, CheckDisplay reads the display variables
 * and probes the server they name, and only then is the application created. That application is
 * the state the calls share, and it outlives them.
 */
#include "driver/dialogs/ZelvoDrvForms.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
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

// Literals here are UTF-8 while the driver's exceptions carry 8-bit text, hence the conversion.
// Guard later turns the exception into the HRESULT.
[[noreturn]] void Fail(const char* utf8Message) {
  throw EOleSysError(Utf8ToAnsi(utf8Message), E_FAIL);
}

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// A stream socket connected to address within a second.
bool Connects(int family, const sockaddr* address, socklen_t length) {
  // Non-blocking, so that connect returns at once and poll below can limit the wait; a blocking
  // connect to a silent host could hold the caller far longer than a second.
  const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  bool connected = connect(s, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    // A socket becomes writable when the attempt ends, whether it succeeded or failed, so SO_ERROR
    // has to be read to tell the two apart.
    pollfd p{s, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = poll(&p, 1, 1000) == 1 &&
                getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  close(s);
  return connected;
}

bool UnixSocketAnswers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Two bytes are kept free, for the leading NUL of an abstract name or the closing NUL of a file
  // path.
  if (path.size() + 2 > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  // An abstract name is measured by the length alone, so no spare zero bytes may be counted. For
  // "/tmp/.X11-unix/X0" (17 characters) both forms come to the offset plus 18: one NUL before the
  // name or one after it.
  return Connects(AF_UNIX, reinterpret_cast<sockaddr*>(&address),
                  socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size() +
                            (abstract ? 0 : 1)));
}

// Whether an X server answers on DISPLAY ("[host]:N[.S]", "unix:N"): its
// local socket (on the file system or abstract), or TCP port 6000 + N.
bool XServerReachable(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  // The screen part is cut off: ":0.1" gives 2 - 0 - 1 = 1 character, "0". Without a dot the count
  // is huge and substr stops at the end of the string.
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  // At most four digits, so std::stoi below cannot overflow and the highest port is 6000 + 9999 =
  // 15999.
  if (number.empty() || number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    return UnixSocketAnswers(path, false) || UnixSocketAnswers(path, true);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + std::stoi(number));
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool reachable = false;
  // A host may resolve to several addresses; they are tried in turn until one answers, each with
  // its own one-second limit.
  for (addrinfo* a = found; a && !reachable; a = a->ai_next)
    reachable = Connects(a->ai_family, a->ai_addr, a->ai_addrlen);
  freeaddrinfo(found);
  return reachable;
}

bool WaylandReachable(const std::string& display) {
  // An empty name must stop here: joined to the runtime directory it would name the directory
  // itself, which exists.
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
  // Other platforms (offscreen, vnc, linuxfb, ...) need no display server.
  const std::string platform = Env("QT_QPA_PLATFORM");
  // Prefixes are compared, so "wayland-egl" counts as a Wayland platform too. An unset variable
  // goes on to the checks, since Qt then picks a platform itself.
  if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
    return;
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
    // Qt widgets may be used only in the thread of the application object, so a call from another
    // thread is refused before a window is made.
    if (existing->thread() != QThread::currentThread())
      Fail("Окна драйвера открываются только в потоке приложения Qt этой программы");
    return;
  }
  CheckDisplay();
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals of this call.
  static int argc = 1;
  static char name[] = "ZelvoDrv";
  static char* argv[] = {name, nullptr};
  // Kept: windows may be opened again at any later call of the host.
  static QApplication* application = new QApplication(argc, argv);
  // Message boxes without a caption of their own carry the application's.
  QApplication::setApplicationDisplayName(QStringLiteral("Драйвер ККМ ZELVO"));
  (void)application;
}

// An exception must not cross the C function table, and noexcept would end the process if one did.
// Everything that can throw therefore belongs inside body.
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
    // The local pointer holds the object only until the lambda ends; QueryInterface gives the
    // caller a reference of its own.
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
    // A null line becomes an empty one, because building a std::string from a null pointer is
    // undefined.
    for (int i = 0; i < lineCount; ++i)
      versions << QString::fromStdString(AnsiToUtf8(lines[i] ? lines[i] : ""));
    fmuAbout::ShowAboutBox(QString::fromStdString(AnsiToUtf8(title ? title : "")), versions);
  });
}

// The initialisers are positional and must keep the order of the fields in TZelvoFormsEntries.
const TZelvoFormsEntries Entries = {sizeof(TZelvoFormsEntries), ShowPropertyFrame,
                                    CreatePropertyPage, ShowAboutBox};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TZelvoFormsEntries* ZelvoFormsEntries() {
  return &Entries;
}
