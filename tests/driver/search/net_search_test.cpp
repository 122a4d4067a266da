// The search over a network port: a register behind an RFC 2217 terminal
// server (Debian's ser2net) is found at the speed it talks at, because each
// speed tried is set on the far side's line.
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/driver/search/SearchTest.h"
#include "tests/support/Ser2net.h"

namespace SearchTest {
namespace {

using namespace AutomationTest;

TEST(NetworkSearch, FindsTheRegisterAtItsSpeedBehindAnRfc2217Server) {
  if (!Ser2net::Missing().empty()) GTEST_SKIP() << Ser2net::Missing();
  auto line = StartLine(9, {.Addresses = {2}, .BaudCode = 5});  // 19200
  // The server's line starts elsewhere: only the client's settings bring it
  // to 19200.
  Ser2net::TSer2net server(line->PortPath(), true, 4800);
  constexpr int NetCom = 7;
  {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\Kelvora\\Zelvo\\Ports", true));
    registry.WriteString("COM7", server.Url());
  }
  TComPtr<IZelvo> drv = CreateDriver();
  ASSERT_TRUE(drv);
  untDrvX::TDriver x(drv);
  Search::TECRSearch engine(x, 250);
  TRecorder recorder(engine);
  engine.Start({NetCom}, {4, 5, 6}, {Search::ecrOrdinary});
  ASSERT_TRUE(recorder.WaitFinished(60000));
  engine.Stop();
  const std::vector<untECRs::TECRRec> found = recorder.Found();
  ASSERT_EQ(found.size(), 1u) << server.Log();
  EXPECT_EQ(found[0].Addr, 2);
  EXPECT_EQ(found[0].PortNumber, NetCom);
  EXPECT_EQ(found[0].BaudRate, 5);
  TRegistry registry;
  if (registry.OpenKey("Software\\Kelvora\\Zelvo\\Ports", false)) registry.DeleteValue("COM7");
}

}  // namespace
}  // namespace SearchTest
