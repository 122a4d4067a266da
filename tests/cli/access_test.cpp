// zelvo on a port the user may not open: the -3 message says how to get
// access. zelvo runs without privileges (setpriv as nobody when the test is
// root, who is never refused), the emulated register's device denied to it.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "emulator/Emulator.h"
#include "platform/Registry.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CliPortAccess, DeniedPortSaysHowToJoinTheGroup) {
  char pattern[] = "/tmp/zelvo-cli-access-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const fs::path dir = pattern;
  chmod(pattern, 0777);  // the unprivileged zelvo writes its counters here
  const fs::path store = dir / "registry.reg";
  setenv("ZELVO_REGISTRY", store.c_str(), 1);
  setenv("ZELVO_COUNTERS", (dir / "counters.dat").c_str(), 1);
  RegReloadStores();
  // The build tree may lie in a folder the unprivileged user cannot enter
  // (a clone in a private temporary folder): zelvo, the driver and the
  // runtime they share run from copies in the test's own folder.
  const fs::path drv = fs::path(ZELVO_DRV_PATH);
  const fs::path lib = dir / "lib";
  fs::create_directories(lib);
  fs::copy_file(ZELVO_CLI_PATH, dir / "zelvo");
  fs::copy_file(drv, lib / drv.filename());
  fs::copy_file(drv.parent_path() / "libzelvoplatform.so.1", lib / "libzelvoplatform.so.1");
  chmod(lib.c_str(), 0755);
  setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
  const std::string regsvr = std::string("'") + ZELVO_REGSVR_PATH + "' -s '" + (lib / drv.filename()).string() + "'";
  ASSERT_EQ(0, std::system(regsvr.c_str()));

  Emulator::TOptions options;
  options.BindCom = 4;
  auto emulator = std::make_unique<Emulator::TEmulator>(options);
  emulator->AddRegister(2);
  emulator->Start();
  const std::string device = emulator->PortPath();
  chmod(store.c_str(), 0644);
  ASSERT_EQ(chmod(device.c_str(), geteuid() == 0 ? 0600 : 0), 0);

  const std::string user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const fs::path err = dir / "err.txt";
  const std::string command = user + "'" + (dir / "zelvo").string() + "' --port 4 state 2>'" + err.string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string text = Slurp(err);
  EXPECT_NE(text.find("(-3) Порт недоступен (нет прав на " + device + ": добавьте пользователя в группу "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("и войдите в систему заново)"), std::string::npos) << text;
  EXPECT_NE(text.find("sudo usermod -aG "), std::string::npos) << text;

  emulator.reset();
  unsetenv("ZELVO_REGISTRY");
  unsetenv("ZELVO_COUNTERS");
  unsetenv("LD_LIBRARY_PATH");
  RegReloadStores();
  fs::remove_all(dir);
}

}  // namespace
