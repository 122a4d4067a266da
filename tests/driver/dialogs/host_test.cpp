// How the driver's windows meet their host: a host without a Qt
// application, without a display, without the forms library, the 1C add-in.
#include <dlfcn.h>
#include <stdlib.h>

#include <QLabel>
#include <QListWidget>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <QScreen>

#include "driver/automation/AddinIntf.h"
#include "driver/dialogs/ZelvoDrvForms.h"
#include "platform/Registry.h"
#include "tests/driver/dialogs/FormsTest.h"

namespace {

using namespace FormsTest;
using namespace ZelvoDrv_TLB;
using AutomationTest::Prop;

// These tests check how the driver makes a Qt application, or fails to make one, so each must
// start in a process that has none. An application made by one test stays on, and a later test of
// this class in the same process is then skipped instead of running against it.
class HostTest : public AutomationTest::TDriverTest {
protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the base fixture is not set up and gtest does not
    // run the test body.
    if (QCoreApplication::instance())
      GTEST_SKIP() << "needs a process without a Qt application (ctest runs each test alone)";
    TDriverTest::SetUp();
  }
  // ShowProperties under both exception policies; the failure's text.
  void ExpectCleanFailure(const std::string& part) {
    LONG unused = 0;
    // While the driver handles exceptions itself the call returns S_OK, and the failure shows only
    // in the result code and description. This half relies on HandleExceptions still being on in
    // the Drv that the test passes in.
    ASSERT_EQ(S_OK, Drv->ShowProperties(&unused));
    EXPECT_EQ(LONG(E_FAIL), ResultCode());
    EXPECT_NE(std::string::npos, ResultDescription().find(part)) << ResultDescription();
    ASSERT_EQ(S_OK, Drv->AboutBox());
    EXPECT_NE(std::string::npos, ResultDescription().find(part)) << ResultDescription();

    // With handling off, the same failure comes back as the HRESULT and its text moves to the COM
    // error info.
    ASSERT_EQ(S_OK, Drv->put_HandleExceptions(VARIANT_FALSE));
    EXPECT_EQ(E_FAIL, Drv->ShowProperties(&unused));
    const std::string error = AutomationTest::ErrorInfoText();
    EXPECT_NE(std::string::npos, error.find(part)) << error;
    // Starts at 1 so that the 0 checked below must have been written by the call. A failed
    // ShowProperties may not leave the driver reporting an open frame.
    BYTE showing = 1;
    EXPECT_EQ(S_OK, Drv.As<IPropertyPageHost>()->IsShowingProperties(&showing));
    EXPECT_EQ(0, showing);
    EXPECT_EQ(nullptr, QCoreApplication::instance());
  }
};

TEST_F(HostTest, WithoutQtApplicationTheDriverMakesOneAndKeepsIt) {
  bool opened = false;
  BYTE showing = 0;
  // The application appears inside the call; the frame is then reached
  // from the GUI thread through it.
  std::thread helper([&] {
    // ShowProperties blocks the test's thread until the frame closes, so another thread has to
    // watch for the application. The deadline lets this thread end, and the join below return,
    // even if none appears.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!QCoreApplication::instance() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // instance() turns non-null while the application's constructor is still running; the pause
    // gives it time to finish before an event is posted to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [&] {
        WhenModal("PropertyFrame", [&](QWidget* frame) {
          opened = true;
          // Has to be read before the click on Cancel, since the value is 1 only while the frame
          // is open.
          Drv.As<IPropertyPageHost>()->IsShowingProperties(&showing);
          Click(frame, "btnCancel");
        });
      }, Qt::QueuedConnection);
  });
  LONG unused = 0;
  EXPECT_EQ(S_OK, Drv->ShowProperties(&unused));
  // The helper refers to locals of this test and a joinable std::thread may not be destroyed, so
  // it is joined before any check.
  helper.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(1, showing);
  EXPECT_EQ(0, ResultCode()) << ResultDescription();
  EXPECT_NE(nullptr, qobject_cast<QApplication*>(QCoreApplication::instance()));
  // The thread that called ShowProperties becomes the GUI thread.
  EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
  // The caption of the boxes that name none themselves.
  EXPECT_EQ("Драйвер ККМ ZELVO", QApplication::applicationDisplayName());

  // The next window uses the same application.
  QCoreApplication* kept = QCoreApplication::instance();
  WhenModal("TfmAbout", [&](QWidget* box) { Click(box, "btnOK"); });
  EXPECT_EQ(S_OK, Drv->AboutBox());
  EXPECT_EQ(kept, QCoreApplication::instance());
}

TEST_F(HostTest, WithoutDisplayTheCallFailsCleanly) {
  // QT_QPA_PLATFORM goes too, because it could select a platform plugin that needs no display, and
  // the window would then open.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  ExpectCleanFailure("Нет дисплея");
}

TEST_F(HostTest, WithAnUnansweringDisplayTheCallFailsCleanly) {
  // With these two gone, DISPLAY alone decides where Qt would connect. The test counts on no X
  // server listening at :97.
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) unsetenv(name);
  setenv("DISPLAY", ":97", 1);
  ExpectCleanFailure("дисплей :97 не отвечает");
}

// A driver library copied alone into a folder of its own, registered in
// place of the built one while the test runs.
TEST_F(HostTest, WithoutFormsLibraryTheCallSaysSo) {
  char pattern[] = "/tmp/zelvo-alone-XXXXXX";
  // mkdtemp writes the final name over the X's, so pattern is a writable array and dir is built
  // from it only afterwards.
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::filesystem::path dir = pattern;
  const std::filesystem::path copy = dir / "libZelvoDrv.so";
  std::filesystem::copy_file(ZELVO_DRV_PATH, copy);
  const auto registerServer = [](const std::string& path) {
    const std::string command = std::string("'") + ZELVO_REGSVR_PATH + "' '" + path + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  ASSERT_EQ(0, registerServer(copy.string()));
  // The registration was written by another process; the stores are read again so that
  // CreateDriver finds the copy.
  RegReloadStores();
  Drv = AutomationTest::CreateDriver();
  ASSERT_TRUE(Drv);
  // The text must name the path beside the copied driver, which shows that the forms library is
  // looked for there and not in the build folder.
  ExpectCleanFailure((dir / "libZelvoDrvForms.so").string());
  // The object from the copy is released before the built driver is registered again and the
  // folder deleted. Without that registration later tests would be sent to a path that no longer
  // exists.
  Drv.Reset();
  EXPECT_EQ(0, registerServer(ZELVO_DRV_PATH));
  RegReloadStores();
  std::filesystem::remove_all(dir);
}

using WindowsTest = TFormsTest;

TEST_F(WindowsTest, AboutBoxOfTheDriver) {
  bool shown = false;
  WhenModal("TfmAbout", [&](QWidget* box) {
    // The checks in this handler run only if the box appears, so the flag keeps the test from
    // passing when it never does.
    shown = true;
    EXPECT_EQ("О программе", box->windowTitle());
    EXPECT_EQ("Драйвер ZELVO ZR-88F", Find<QLabel>(box, "NameLabel")->text());
    auto* lines = Find<QListWidget>(box, "lbVersion");
    ASSERT_EQ(1, lines->count());
    EXPECT_EQ(QString("Версия драйвера: ") + ZELVO_VERSION_TEXT, lines->item(0)->text());
    Click(box, "btnOK");
  });
  EXPECT_EQ(S_OK, Drv->AboutBox());
  EXPECT_TRUE(shown);
}

TEST_F(WindowsTest, AddinPropertyPageMethod) {
  const TComPtr<AddinIntf::ILanguageExtender> addin = Drv.As<AddinIntf::ILanguageExtender>();
  ASSERT_TRUE(addin);
  bool opened = false;
  WhenModal("PropertyFrame", [&](QWidget* frame) {
    opened = true;
    Choose(Find(frame, "TfmPropPage"), "cbPortNumber", "COM 4");
    Click(frame, "btnOK");
  });
  // Method 2 opens the property frame and returns after it closes. OK applies the page, so the
  // choice "COM 4" must then be read back from the driver as port number 4.
  EXPECT_EQ(S_OK, addin->CallAsProc(2, nullptr));
  EXPECT_TRUE(opened);
  EXPECT_EQ(4, Prop(Drv, &IZelvo::get_PortNumber));
}

// The page's class is registered with the driver's; its factory makes pages.
TEST_F(WindowsTest, PageClassIsRegistered) {
  TComPtr<IPropertyPage> page;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZelvoPropPage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPropertyPage, page.PutVoid()))
      << AutomationTest::ErrorInfoText();
  PROPPAGEINFO info{};
  ASSERT_EQ(S_OK, page->GetPageInfo(&info));
  // The title is copied into a string for the comparison; the buffer itself belongs to the caller,
  // who frees it with CoTaskMemFree.
  EXPECT_EQ(u"Свойства ККМ", std::u16string(info.pszTitle));
  EXPECT_EQ(417, info.size.cx);
  EXPECT_EQ(238, info.size.cy);
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(S_FALSE, page->IsPageDirty());
}

// A container of its own shows the driver's page in the property frame: the
// page centres the frame, which ShowProperties would have placed itself.
TEST_F(WindowsTest, PageShownByAnotherContainerCentresTheFrame) {
  void* library = dlopen(ZELVO_FORMS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  using TGetEntries = const TZelvoFormsEntries* (*)();
  const auto entries = reinterpret_cast<TGetEntries>(dlsym(library, "ZelvoFormsEntries"));
  ASSERT_NE(nullptr, entries);
  QPoint position, expected;
  WhenModal("PropertyFrame", [&](QWidget* frame) {
    // Position and size are taken while the frame is open, as it can't be asked after the call
    // returns. On a screen 1920 wide, a frame 500 wide is expected at x = (1920 - 500) / 2 = 710.
    position = frame->pos();
    const QRect screen = frame->screen()->geometry();
    expected = QPoint((screen.width() - frame->width()) / 2, (screen.height() - frame->height()) / 2);
    Click(frame, "btnCancel");
  });
  EXPECT_EQ(S_OK, entries()->ShowPropertyFrame(Drv.Get(), 1, &CLSID_ZelvoPropPage,
                                                LOCALE_SYSTEM_DEFAULT, 16, 16));
  EXPECT_EQ(expected, position);
  // The frame was asked for at 16, 16. If the centre happened to be that same point, the check
  // above would prove nothing about the page moving it.
  EXPECT_NE(QPoint(16, 16), position);
}

}  // namespace
