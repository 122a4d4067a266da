/*
 * Builds a hint, in Russian, for a serial device the user may not open, naming the group to join
 * and the command that does it. WithPortAccessHint asks PortAccessHint, which tests the port's
 * device and, when access is denied, has AccessHint look up the group and the user. On Windows the
 * hints are empty, so the description comes back unchanged.
 */
#include "driver/link/CUCommAccess.h"

#include <cerrno>

#include "driver/link/CUComm.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace CUCommAccess {

#ifdef _WIN32

std::string AccessHint(const std::string&) { return {}; }

std::string PortAccessHint(int) { return {}; }

#else

namespace {

// The group that may use the device: its own unless root's, else dialout,
// the serial ports' group on Debian.
std::string DeviceGroup(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && info.st_gid != 0)
    if (const group* g = getgrgid(info.st_gid)) return g->gr_name;
  return "dialout";
}

std::string UserName() {
  // A user without a passwd entry gets the literal $USER, which the shell expands when the command
  // is run.
  if (const passwd* p = getpwuid(geteuid())) return p->pw_name;
  return "$USER";
}

}  // namespace

std::string AccessHint(const std::string& path) {
  const std::string group = DeviceGroup(path);
  return Format(Utf8ToAnsi("нет прав на %s: добавьте пользователя в группу %s (sudo usermod -aG %s %s) "
                           "и войдите в систему заново").c_str(),
                path.c_str(), group.c_str(), group.c_str(), UserName().c_str());
}

std::string PortAccessHint(int portNumber) {
  const std::string path = CUComm::TCustomComm::PortDevicePath(portNumber);
  // A missing device (ENOENT) gets no hint: joining a group would not help.
  if (access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return {};
  return AccessHint(path);
}

#endif

std::string WithPortAccessHint(const std::string& description, int portNumber) {
  const std::string hint = PortAccessHint(portNumber);
  return hint.empty() ? description : description + " (" + hint + ")";
}

}  // namespace CUCommAccess
