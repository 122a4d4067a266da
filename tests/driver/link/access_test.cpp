// A serial device the user may not open (EACCES): the trace line of the
// failed open and the hint the programs add to -3 say how to get access.
// The checks run in a child without privileges (root is never refused).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver/commands/untError.h"
#include "driver/link/CUComm.h"
#include "driver/link/CUCommAccess.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Trace.h"

namespace {

constexpr int PortNo = 7;
constexpr uid_t Nobody = 65534;

// What the unprivileged child saw: the open's result code, its trace, the hint.
struct TSeen {
  int Code = 0;
  std::string Trace, Hint, User;
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

TSeen OpenWithoutPrivileges() {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(2);
    std::string trace;
    SetTraceSink([&](const std::string& line) { trace += line + "\n"; });
    CUComm::TComm comm;
    comm.SetPortNumber(PortNo);
    int code = 0;
    try {
      comm.Open();
    } catch (const untError::ECustomError& e) {
      code = e.Code;
    }
    const passwd* user = getpwuid(geteuid());
    const std::string report = std::to_string(code) + "\n" + (user ? user->pw_name : "?") + "\n" +
                               CUCommAccess::PortAccessHint(PortNo) + "\n" + trace;
    _exit(write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 3);
  }
  close(out[1]);
  const std::string report = ReadAll(out[0]);
  close(out[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  TSeen seen;
  std::size_t a = report.find('\n'), b = report.find('\n', a + 1), c = report.find('\n', b + 1);
  if (c == std::string::npos) return seen;
  seen.Code = std::stoi(report.substr(0, a));
  seen.User = report.substr(a + 1, b - a - 1);
  seen.Hint = report.substr(b + 1, c - b - 1);
  seen.Trace = report.substr(c + 1);
  return seen;
}

TEST(PortAccess, DeniedDeviceSaysWhichGroupToJoin) {
  char folderName[] = "/tmp/zelvo-access-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::filesystem::path folder = folderName, store = folder / "registry.reg";
  chmod(folderName, 0755);  // the child reads the port map as another user
  setenv("ZELVO_REGISTRY", store.c_str(), 1);
  RegReloadStores();

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelvora\\Zelvo\\Ports", true));
    reg.WriteString("COM" + std::to_string(PortNo), slave);
  }
  chmod(store.c_str(), 0644);
  struct stat info {};
  ASSERT_EQ(stat(slave.c_str(), &info), 0);
  // The device's group, unless that is root's: then the serial ports' group.
  const group* owners = getgrgid(info.st_gid);
  ASSERT_NE(owners, nullptr);
  const std::string groupName = info.st_gid == 0 ? "dialout" : owners->gr_name;
  // Not the child's: root's device (the child is nobody), or the owner's own
  // with no permission left.
  ASSERT_EQ(chmod(slave.c_str(), geteuid() == 0 ? 0600 : 0), 0);

  const TSeen seen = OpenWithoutPrivileges();
  EXPECT_EQ(seen.Code, untError::errPortUnavailable);
  const std::string hint = Utf8ToAnsi("нет прав на " + slave + ": добавьте пользователя в группу " + groupName +
                                      " (sudo usermod -aG " + groupName + " " + seen.User +
                                      ") и войдите в систему заново");
  EXPECT_EQ(seen.Hint, hint);
  EXPECT_NE(seen.Trace.find("COM7 (" + slave + ") unavailable: Permission denied; " + hint), std::string::npos)
      << seen.Trace;

  // A device the user may open gets no hint.
  ASSERT_EQ(chmod(slave.c_str(), 0620), 0);
  EXPECT_EQ(CUCommAccess::PortAccessHint(PortNo), "");

  close(master);
  unsetenv("ZELVO_REGISTRY");
  RegReloadStores();
  std::filesystem::remove_all(folder);
}

}  // namespace
