#pragma once
// Debian's ser2net relaying a serial device (an emulator's pseudo-terminal)
// to a TCP port of 127.0.0.1, as a raw accepter or an RFC 2217 one. Its YAML
// configuration and its log live in a temporary folder; the test starts it
// and ends it by its PID.
//
//   if (!Ser2net::Missing().empty()) GTEST_SKIP() << Ser2net::Missing();
//   Ser2net::TSer2net server(emu.PortPath(), true, 19200);
//   ... map a COM port to server.Url() ...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Ser2net {

// The program, or empty when it is not installed.
inline std::string Program() {
  const char* path = getenv("PATH");
  std::stringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/ser2net").c_str(), X_OK) == 0) return dir + "/ser2net";
  return {};
}

// Why the tests cannot run; empty when they can.
inline std::string Missing() {
  return Program().empty() ? "ser2net is not installed (scripts/install-deps.sh installs it)" : std::string();
}

// A TCP port of 127.0.0.1 that nobody listens on at the moment.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    throw std::runtime_error("no free TCP port");
  close(fd);
  return ntohs(a.sin_port);
}

// Whether a socket listens on 127.0.0.1:port (from /proc/net/tcp, so that
// the check does not connect and make ser2net open the device).
inline bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

class TSer2net {
public:
  // Relays device at rate bit/s (the line's first speed; over RFC 2217 the
  // client sets its own) on a free port.
  TSer2net(std::string device, bool rfc2217, unsigned rate)
      : FDevice(std::move(device)), FRfc2217(rfc2217), FRate(rate) {
    char pattern[] = "/tmp/zelvo-ser2net-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary folder");
    FDir = pattern;
    // Another program may take the free port first: try a few.
    for (int attempt = 0; attempt < 5 && FPid <= 0; ++attempt) {
      FPort = FreePort();
      if (!Start()) Kill();
    }
    if (FPid <= 0) throw std::runtime_error("ser2net did not start: " + Log());
  }
  ~TSer2net() {
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TSer2net(const TSer2net&) = delete;
  TSer2net& operator=(const TSer2net&) = delete;

  // Starts it again on the same port; true when it listens within 10 s.
  bool Start() {
    if (FPid > 0) return true;
    WriteConfig();
    const std::string program = Program();
    const std::string config = (FDir / "ser2net.yaml").string();
    const std::string pidFile = (FDir / "ser2net.pid").string();
    const std::string log = (FDir / "ser2net.log").string();
    std::vector<std::string> args = {program, "-n", "-d", "-c", config, "-P", pidFile};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      FPid = -1;
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (Listening(FPort)) return true;
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {  // it ended: the port was taken
        FPid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Ends it at once, as a crash or a power cut would.
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  int Port() const { return FPort; }
  std::string Url() const { return (FRfc2217 ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(FPort); }
  std::string Log() const {
    std::ifstream in(FDir / "ser2net.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

private:
  void WriteConfig() const {
    std::ofstream out(FDir / "ser2net.yaml");
    out << "connection: &zelvo\n"
        << "  accepter: " << (FRfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << FPort << "\n"
        << "  connector: serialdev," << FDevice << "," << FRate << "n81,local\n"
        << "  options:\n"
        << "    kickolduser: true\n";
  }

  std::filesystem::path FDir;
  std::string FDevice;
  bool FRfc2217;
  unsigned FRate;
  int FPort = 0;
  pid_t FPid = -1;
};

}  // namespace Ser2net
